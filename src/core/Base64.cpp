#include "Base64.h"

#include <array>
#include <climits>
#include <cstdint>
#include <openssl/evp.h>

namespace pocket::base64 {

namespace {

constexpr std::uint32_t kInvalid = 0x80000000u;

// Four tables, each holding the 6-bit value already shifted to its place in the 24-bit group,
// so one quad decodes with four loads and three ORs; an invalid character sets the high bit.
struct DecodeTables {
    std::array<std::uint32_t, 256> shifted[4];
    constexpr DecodeTables() : shifted{} {
        constexpr char alphabet[] =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (auto& table : shifted)
            table.fill(kInvalid);
        for (std::uint32_t v = 0; v < 64; ++v) {
            const auto c = static_cast<unsigned char>(alphabet[v]);
            shifted[0][c] = v << 18;
            shifted[1][c] = v << 12;
            shifted[2][c] = v << 6;
            shifted[3][c] = v;
        }
    }
};

constexpr DecodeTables kTables;

inline std::uint32_t quad(const unsigned char* in) {
    return kTables.shifted[0][in[0]] | kTables.shifted[1][in[1]] | kTables.shifted[2][in[2]] |
           kTables.shifted[3][in[3]];
}

} // namespace

void encodeAppend(std::string_view bytes, std::string& out) {
    // EVP_EncodeBlock takes an int length: feed it in whole groups of three bytes.
    constexpr std::size_t chunk = 3u << 26;
    const std::size_t start = out.size();
    const std::size_t encodedSize = (bytes.size() + 2) / 3 * 4;
    out.resize(start + encodedSize + 1); // EVP_EncodeBlock writes a terminating NUL
    auto* dst = reinterpret_cast<unsigned char*>(out.data() + start);
    const auto* src = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t remaining = bytes.size();
    while (remaining > 0) {
        const std::size_t n = remaining < chunk ? remaining : chunk;
        dst += EVP_EncodeBlock(dst, src, static_cast<int>(n));
        src += n;
        remaining -= n;
    }
    out.resize(start + encodedSize);
}

std::string encode(std::string_view bytes) {
    std::string out;
    encodeAppend(bytes, out);
    return out;
}

std::optional<std::string> decode(std::string_view text) {
    if (text.size() % 4 != 0)
        return std::nullopt;
    if (text.empty())
        return std::string();

    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t quads = text.size() / 4;
    std::size_t padding = 0;
    if (in[text.size() - 1] == '=')
        padding = in[text.size() - 2] == '=' ? 2 : 1;

    std::string out;
    out.resize(quads * 3 - padding);
    auto* dst = reinterpret_cast<unsigned char*>(out.data());

    std::uint32_t invalid = 0;
    for (std::size_t q = 0; q + 1 < quads; ++q, in += 4, dst += 3) {
        const std::uint32_t v = quad(in);
        invalid |= v;
        dst[0] = static_cast<unsigned char>(v >> 16);
        dst[1] = static_cast<unsigned char>(v >> 8);
        dst[2] = static_cast<unsigned char>(v);
    }
    if (invalid & kInvalid)
        return std::nullopt;

    // The last quad may end in "=" or "=="; the padded-over bits must be zero (RFC 4648
    // section 3.5), so every byte string has exactly one accepted encoding.
    unsigned char last[4] = {in[0], in[1], in[2], in[3]};
    if (padding >= 1)
        last[3] = 'A';
    if (padding == 2)
        last[2] = 'A';
    const std::uint32_t v = quad(last);
    if (v & kInvalid)
        return std::nullopt;
    if ((padding == 1 && (v & 0xFF) != 0) || (padding == 2 && (v & 0xFFFF) != 0))
        return std::nullopt;
    dst[0] = static_cast<unsigned char>(v >> 16);
    if (padding < 2)
        dst[1] = static_cast<unsigned char>(v >> 8);
    if (padding < 1)
        dst[2] = static_cast<unsigned char>(v);
    return out;
}

} // namespace pocket::base64
