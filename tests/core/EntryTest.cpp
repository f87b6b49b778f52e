/*
 * Checks what an entry shows as text, what its digest covers and what makes two entries equal,
 * then the byte buffer and identifier it is built from. Shared storage is told from merely equal
 * bytes by comparing storage IDs as well as contents. The tests keep no common state, so they can
 * run in any order.
 */
#include "core/PocketEntry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

namespace pocket {
namespace {

// The view carries its length, so a sized std::string with zero bytes inside reaches the entry
// whole.
PocketEntry textEntry(std::string_view bytes) {
    return PocketEntry(PocketEntry::Kind::text, Bytes(bytes), 0, "src");
}

TEST(EntryText, ImagesShowAFixedTextWhateverTheirContent) {
    EXPECT_EQ(PocketEntry(PocketEntry::Kind::image, Bytes(std::string("hello")), 0, "").text(),
              "图片");
    EXPECT_EQ(PocketEntry(PocketEntry::Kind::image, Bytes(), 0, "").text(), "图片");
}

TEST(EntryText, DecodesUtf8WithOneReplacementPerMaximalIllFormedSubsequence) {
    const std::string fffd = "\xEF\xBF\xBD";
    struct Case {
        std::string input;
        std::string expected;
    };
    // A prefix that could still have become valid counts as one error: F0 9F 98 gives one
    // replacement. ED allows only 80 to 9F as its second byte, so ED A0 80 breaks at once and each
    // of its three bytes is replaced. Literals such as "a\xFF" "b" are split because a hex escape
    // would otherwise swallow the following b as another digit.
    const Case cases[] = {
        {"", ""},
        {"a\xFF"
         "b",
         "a" + fffd + "b"},
        {"\xE2\x82", fffd}, // truncated three-byte sequence
        {"\xE2\x82"
         "a",
         fffd + "a"},
        {"\xF0\x9F\x98", fffd},                           // truncated four-byte sequence
        {"\xC0\x80", fffd + fffd},                        // overlong lead never starts a sequence
        {"\xED\xA0\x80", fffd + fffd + fffd},             // encoded surrogate
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // above U+10FFFF
        {"\x80\x80", fffd + fffd},                        // lone continuation bytes
        {"\xE2\x82\xAC\xE2", "\xE2\x82\xAC" + fffd},      // valid euro sign, then truncated
        {"\xEF\xBF\xBD", fffd},                           // a real U+FFFD stays one
        {"第一行\n第二行\r\n  ", "第一行\n第二行\r\n  "}, // nothing trimmed or normalised
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(textEntry(c.input).text(), c.expected) << testing::PrintToString(c.input);
}

TEST(EntryDigest, HashesKindThenContent) {
    EXPECT_EQ(textEntry("abc").digest(),
              "079c78de91949fcda96e4e0c8427e71e4dc90fe78da365a3340a247df7053ff8");
    // The same three bytes as above under the other kind must give another digest, so equal
    // content of different kinds is not mistaken for the same.
    EXPECT_EQ(PocketEntry(PocketEntry::Kind::image, Bytes(std::string("abc")), 0, "").digest(),
              "014d0d6c0f2f0410488f24902cecea3fa1ca3b269ccea61cde4553ef0a377e0f");
    EXPECT_EQ(textEntry("").digest(),
              "982d9e3eb996f559e633f4d194def3761d909f5a3b647d1a851fead67c32c9d1");
    EXPECT_EQ(textEntry(std::string("\0\xFF\x01", 3)).digest(),
              "623cd41d8480554145dbcd93c2df4d54924a7b7aa25f88151c8efadbcd55141a");
}

TEST(EntryEquality, ComparesAllSixFields) {
    const PocketEntry base(PocketEntry::Kind::text, Bytes(std::string("x")), 10.5, "app", false);
    PocketEntry same = base;
    same.content = Bytes(std::string("x")); // other storage, same bytes
    EXPECT_EQ(base, same);

    // Each element starts as a copy of base, ID included, and then changes in a single field, so
    // an inequality can come only from that field.
    std::vector<PocketEntry> different(6, base);
    different[0].id = Uuid::random();
    different[1].kind = PocketEntry::Kind::image;
    different[2].content = Bytes(std::string("y"));
    different[3].date = 10.25;
    different[4].source = "App";
    different[5].pinned = true;
    for (const auto& other : different)
        EXPECT_NE(base, other);
}

TEST(BytesWrittenInPlace, HoldWhatWasWrittenOrNothing) {
    // The explicit length of 22 keeps the part after the zero byte, which a plain C string would
    // cut off.
    const std::string text("in place \0 with a zero", 22);
    const auto written = Bytes::writtenBy(text.size(), [&](char* out) {
        std::memcpy(out, text.data(), text.size());
        return true;
    });
    ASSERT_TRUE(written);
    EXPECT_EQ(written->view(), text);
    EXPECT_EQ(*written, Bytes(text));
    EXPECT_EQ(written->str(), text);
    const Bytes copy = *written;
    EXPECT_EQ(copy.storageId(), written->storageId());

    const auto empty = Bytes::writtenBy(0, [](char*) { return true; });
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    EXPECT_EQ(*empty, Bytes());

    // A callback that returns false discards the buffer, even though 7 of its 8 bytes were already
    // written.
    EXPECT_FALSE(Bytes::writtenBy(8, [](char* out) {
        std::memcpy(out, "partial", 7);
        return false;
    }));
}

TEST(EntryCopies, ShareContentStorage) {
    const PocketEntry entry = textEntry(std::string(1 << 20, 'a'));
    const PocketEntry copy = entry;
    EXPECT_EQ(copy.content.storageId(), entry.content.storageId());
}

TEST(Uuid, RandomIsVersion4VariantRfcAndUnique) {
    std::set<Uuid> seen;
    for (int i = 0; i < 64; ++i) {
        const Uuid id = Uuid::random();
        // The version is the high half of byte 6, and the variant is the top two bits of byte 8,
        // binary 10.
        EXPECT_EQ(id.bytes()[6] >> 4, 4);
        EXPECT_EQ(id.bytes()[8] >> 6, 2);
        seen.insert(id);
    }
    // The set drops duplicates, so 64 elements mean that no two IDs were equal.
    EXPECT_EQ(seen.size(), 64u);
}

TEST(Uuid, ParsesEitherCaseAndWritesUpperCase) {
    const auto lower = Uuid::parse("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");
    const auto upper = Uuid::parse("0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");
    ASSERT_TRUE(lower && upper);
    EXPECT_EQ(*lower, *upper);
    EXPECT_EQ(lower->toString(), "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");
    EXPECT_EQ(lower->bytes()[0], 0x0A);
    EXPECT_EQ(lower->bytes()[15], 0x4D);

    // Only the plain hyphenated form is accepted. The last text has the right length of 36 but its
    // first hyphen comes one digit early, so checking length and characters alone would let it
    // through.
    for (const char* bad :
         {"", "0a1b2c3d4e5f4a6b8c7d9e0f1a2b3c4d", "{0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d}",
          "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4", "0a1b2c3d-4e5f-4a6b-8c7d_9e0f1a2b3c4d",
          "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4g", "0a1b2c3-d4e5f-4a6b-8c7d-9e0f1a2b3c4d"})
        EXPECT_FALSE(Uuid::parse(bad)) << bad;
}

} // namespace
} // namespace pocket
