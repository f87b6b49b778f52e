#include "core/Base64.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>

namespace pocket {
namespace {

TEST(Base64, EncodesTheRfc4648Vectors) {
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : vectors) {
        EXPECT_EQ(base64::encode(plain), encoded);
        EXPECT_EQ(base64::decode(encoded), plain);
    }
    std::string out = "prefix:";
    base64::encodeAppend("foob", out);
    EXPECT_EQ(out, "prefix:Zm9vYg==");
}

TEST(Base64, UsesTheStandardAlphabetWithoutLineBreaks) {
    const std::string bytes("\xFB\xFF\xBF\xFE", 4);
    EXPECT_EQ(base64::encode(bytes), "+/+//g==");
    const std::string long_(100, '\0');
    EXPECT_EQ(base64::encode(long_).find('\n'), std::string::npos);
}

// RFC 4648 section 4 one bit group at a time, to hold the vector and library paths to.
std::string referenceEncode(std::string_view bytes) {
    static const char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t group = 0;
        for (std::size_t k = 0; k < 3; ++k)
            group = group << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
        for (std::size_t k = 0; k < 4; ++k)
            out.push_back(k <= n ? alphabet[(group >> (18 - 6 * k)) & 0x3F] : '=');
    }
    return out;
}

TEST(Base64, EncodesEveryLengthAndByteAsTheDefinitionSays) {
    // Lengths around the 24-byte steps and their 32-byte reading window, then enough random
    // bytes that every value meets every position of a step.
    std::mt19937 random(11);
    std::string bytes;
    for (std::size_t length = 0; length < 200; ++length) {
        bytes.push_back(static_cast<char>(random()));
        ASSERT_EQ(base64::encode(bytes), referenceEncode(bytes)) << length + 1;
    }
    bytes.resize(200'003);
    for (auto& b : bytes)
        b = static_cast<char>(random());
    EXPECT_EQ(base64::encode(bytes), referenceEncode(bytes));
    std::string out = "x";
    base64::encodeAppend(std::string_view(bytes).substr(1, 100), out);
    EXPECT_EQ(out, "x" + referenceEncode(std::string_view(bytes).substr(1, 100)));
}

TEST(Base64, RefusesEverythingButStrictStandardText) {
    const char* refused[] = {
        "Zg",     // length not a multiple of four
        "Zg=",    // idem
        "Zm9v\n", // white space
        "Zm 9v",    "Zm9v ",
        "Zg==Zg==", // padding in the middle
        "Z===",     // too much padding
        "====",
        "Zm=v", // padding before a data character
        "Zm9-", // URL-safe alphabet
        "Zm9_",
        "Zm9\x80", // not ASCII
        "Zh==",    // padded-over bits not zero
        "Zm9=",
    };
    for (const char* text : refused)
        EXPECT_FALSE(base64::decode(text)) << text;
    EXPECT_FALSE(base64::decode(std::string_view("Zm9\0", 4)));
}

TEST(Base64, RoundTripsEveryLengthAndByte) {
    std::mt19937 random(7);
    for (std::size_t length = 0; length < 300; ++length) {
        std::string bytes(length, '\0');
        for (auto& b : bytes)
            b = static_cast<char>(random());
        const auto decoded = base64::decode(base64::encode(bytes));
        ASSERT_TRUE(decoded) << length;
        EXPECT_EQ(*decoded, bytes) << length;
    }
}

TEST(Base64, RejectsABadCharacterAtAnyPosition) {
    const std::string good = base64::encode(std::string(90, 'x'));
    for (std::size_t i = 0; i < good.size(); ++i) {
        std::string bad = good;
        bad[i] = '*';
        EXPECT_FALSE(base64::decode(bad)) << i;
    }
}

TEST(Base64, EveryByteValueIsJudgedAlikeAtEveryPosition) {
    // Long enough for the vector path, with positions in both of its halves and in the tail.
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const std::string good = base64::encode(std::string(120, '\x5A'));
    for (int value = 0; value < 256; ++value) {
        const char c = static_cast<char>(value);
        const auto index = alphabet.find(c);
        for (std::size_t at : {0, 5, 15, 16, 17, 31, 32, 47, 63, 64, 100, 150}) {
            std::string text = good;
            text[at] = c;
            const auto decoded = base64::decode(text);
            ASSERT_EQ(decoded.has_value(), index != std::string::npos) << value << " at " << at;
            if (!decoded)
                continue;
            // The 6-bit value lands in the bits the scalar definition says it does.
            std::uint32_t group = 0;
            for (std::size_t k = 0; k < 4; ++k)
                group =
                    group << 6 | static_cast<std::uint32_t>(alphabet.find(text[at / 4 * 4 + k]));
            const std::size_t byte = at / 4 * 3;
            EXPECT_EQ(static_cast<unsigned char>((*decoded)[byte]), (group >> 16) & 0xFF)
                << value << " at " << at;
            EXPECT_EQ(static_cast<unsigned char>((*decoded)[byte + 1]), (group >> 8) & 0xFF);
            EXPECT_EQ(static_cast<unsigned char>((*decoded)[byte + 2]), group & 0xFF);
        }
    }
}

} // namespace
} // namespace pocket
