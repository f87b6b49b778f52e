#include "PocketEntry.h"

#include "Hex.h"
#include "ToolError.h"

#include <algorithm>
#include <openssl/evp.h>
#include <simdjson.h>
#include <unicode/utf8.h>

namespace pocket {

std::string_view rawValue(PocketEntry::Kind kind) {
    return kind == PocketEntry::Kind::image ? "image" : "text";
}

std::string decodeUtf8Lossy(std::string_view bytes) {
    if (simdjson::validate_utf8(bytes.data(), bytes.size()))
        return std::string(bytes);

    std::string out;
    out.reserve(bytes.size() + bytes.size() / 2);
    // ICU indexes with int32_t: walk the input in windows, each ending at least three bytes
    // before its edge (unless it is the true end), so no sequence of at most four bytes is cut.
    std::size_t position = 0;
    while (position < bytes.size()) {
        const std::size_t remaining = bytes.size() - position;
        const auto length = static_cast<std::int32_t>(std::min<std::size_t>(remaining, 1u << 30));
        const std::int32_t stop =
            static_cast<std::size_t>(length) == remaining ? length : length - 3;
        const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data() + position);
        std::int32_t i = 0;
        while (i < stop) {
            const std::int32_t start = i;
            UChar32 c;
            // ICU's macro substitutes one U+FFFD per maximal subpart of an ill-formed
            // sequence; a well-formed U+FFFD in the input has the same three bytes.
            U8_NEXT_OR_FFFD(s, i, length, c);
            if (c == 0xFFFD)
                out.append("\xEF\xBF\xBD");
            else
                out.append(bytes.data() + position + start, static_cast<std::size_t>(i - start));
        }
        position += static_cast<std::size_t>(i);
    }
    return out;
}

bool sameContent(const PocketEntry& a, const PocketEntry& b) {
    return a.kind == b.kind && a.content == b.content;
}

std::string PocketEntry::text() const {
    if (kind == Kind::image)
        return "图片";
    return decodeUtf8Lossy(content.view());
}

std::string PocketEntry::digest() const {
    const std::string_view prefix = rawValue(kind);
    unsigned char hash[EVP_MAX_MD_SIZE];
    unsigned int hashLength = 0;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    const bool ok = context && EVP_DigestInit_ex(context, EVP_sha256(), nullptr) == 1 &&
                    EVP_DigestUpdate(context, prefix.data(), prefix.size()) == 1 &&
                    EVP_DigestUpdate(context, content.data(), content.size()) == 1 &&
                    EVP_DigestFinal_ex(context, hash, &hashLength) == 1;
    EVP_MD_CTX_free(context);
    if (!ok)
        throw PlatformError("无法计算内容摘要。");
    return hex::encode(std::span<const std::uint8_t>(hash, hashLength));
}

} // namespace pocket
