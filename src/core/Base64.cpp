#include "Base64.h"

#include <array>
#include <climits>
#include <cstdint>
#include <openssl/evp.h>

#if defined(__x86_64__)
#include <immintrin.h>
#define POCKET_BASE64_AVX2 1
#endif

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

#if POCKET_BASE64_AVX2
// Decodes 32 characters into 24 bytes per step (the pshufb range-lookup method described by
// W. Mula and D. Lemire) while the output has room for the 32-byte stores; the caller finishes
// the rest. Answers false when an invalid character was seen.
__attribute__((target("avx2"))) bool decodeAvx2(const unsigned char*& in, std::size_t& chars,
                                                unsigned char*& out, std::size_t outRoom) {
    const __m256i lutLo =
        _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A,
                         0x1B, 0x1B, 0x1B, 0x1A, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                         0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
    const __m256i lutHi =
        _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10,
                         0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08,
                         0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
    const __m256i lutRoll =
        _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 19, 4,
                         -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i slash = _mm256_set1_epi8('/');
    const __m256i pack = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2,
                                          1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
    __m256i invalid = _mm256_setzero_si256();
    while (chars >= 32 && outRoom >= 32) {
        const __m256i text = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
        const __m256i hi = _mm256_and_si256(_mm256_srli_epi32(text, 4), nibble);
        const __m256i lo = _mm256_and_si256(text, nibble);
        invalid = _mm256_or_si256(invalid, _mm256_and_si256(_mm256_shuffle_epi8(lutLo, lo),
                                                            _mm256_shuffle_epi8(lutHi, hi)));
        const __m256i roll =
            _mm256_shuffle_epi8(lutRoll, _mm256_add_epi8(_mm256_cmpeq_epi8(text, slash), hi));
        const __m256i values = _mm256_add_epi8(text, roll);
        const __m256i pairs = _mm256_maddubs_epi16(values, _mm256_set1_epi32(0x01400140));
        const __m256i groups = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
        const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(groups, pack), lanes);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), bytes);
        in += 32;
        chars -= 32;
        out += 24;
        outRoom -= 24;
    }
    return _mm256_testz_si256(invalid, invalid) != 0;
}

// Encodes 24 bytes into 32 characters per step (the SIMD method of W. Mula and D. Lemire,
// "Faster Base64 Encoding and Decoding Using AVX2 Instructions", 2018) while at least 32 input
// bytes remain, as each step reads 28; the caller finishes the rest.
__attribute__((target("avx2"))) void encodeAvx2(const unsigned char*& in, std::size_t& size,
                                                unsigned char*& out) {
    // Each 128-bit lane takes 12 input bytes and spreads every 3 of them over 4 bytes, in the
    // order the 6-bit fields are then cut out by the multiplies below.
    const __m256i spread = _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10, 1, 0,
                                            2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
    // Offsets from a 6-bit value to its character, by range: A-Z, a-z, 0-9, '+', '/'.
    const __m256i offsets =
        _mm256_setr_epi8(65, 71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 0, 0, 65, 71, -4,
                         -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 0, 0);
    while (size >= 32) {
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 12));
        const __m256i groups = _mm256_shuffle_epi8(
            _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1), spread);
        const __m256i fieldsAC = _mm256_mulhi_epu16(
            _mm256_and_si256(groups, _mm256_set1_epi32(0x0FC0FC00)), _mm256_set1_epi32(0x04000040));
        const __m256i fieldsBD = _mm256_mullo_epi16(
            _mm256_and_si256(groups, _mm256_set1_epi32(0x003F03F0)), _mm256_set1_epi32(0x01000010));
        const __m256i values = _mm256_or_si256(fieldsAC, fieldsBD);
        // Range index: 0 for A-Z, 1 for a-z, 2..11 for digits, 12 for '+', 13 for '/'.
        __m256i range = _mm256_subs_epu8(values, _mm256_set1_epi8(51));
        range = _mm256_sub_epi8(range, _mm256_cmpgt_epi8(values, _mm256_set1_epi8(25)));
        const __m256i text = _mm256_add_epi8(values, _mm256_shuffle_epi8(offsets, range));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), text);
        in += 24;
        size -= 24;
        out += 32;
    }
}

bool haveAvx2() {
    static const bool available = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return available;
}
#endif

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
#if POCKET_BASE64_AVX2
    if (haveAvx2())
        encodeAvx2(src, remaining, dst);
#endif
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

std::optional<std::size_t> decodedSize(std::string_view text) {
    if (text.size() % 4 != 0)
        return std::nullopt;
    if (text.empty())
        return 0;
    std::size_t padding = 0;
    if (text[text.size() - 1] == '=')
        padding = text[text.size() - 2] == '=' ? 2 : 1;
    return text.size() / 4 * 3 - padding;
}

bool decodeInto(std::string_view text, unsigned char* dst) {
    const auto size = decodedSize(text);
    if (!size)
        return false;
    if (text.empty())
        return true;

    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t quads = text.size() / 4;
    const std::size_t padding = quads * 3 - *size;

    std::size_t bodyQuads = quads - 1; // all but the last, which may hold padding
#if POCKET_BASE64_AVX2
    if (haveAvx2()) {
        std::size_t chars = bodyQuads * 4;
        if (!decodeAvx2(in, chars, dst, *size))
            return false;
        bodyQuads = chars / 4;
    }
#endif
    std::uint32_t invalid = 0;
    for (std::size_t q = 0; q < bodyQuads; ++q, in += 4, dst += 3) {
        const std::uint32_t v = quad(in);
        invalid |= v;
        dst[0] = static_cast<unsigned char>(v >> 16);
        dst[1] = static_cast<unsigned char>(v >> 8);
        dst[2] = static_cast<unsigned char>(v);
    }
    if (invalid & kInvalid)
        return false;

    // The last quad may end in "=" or "=="; the padded-over bits must be zero (RFC 4648
    // section 3.5), so every byte string has exactly one accepted encoding.
    unsigned char last[4] = {in[0], in[1], in[2], in[3]};
    if (padding >= 1)
        last[3] = 'A';
    if (padding == 2)
        last[2] = 'A';
    const std::uint32_t v = quad(last);
    if (v & kInvalid)
        return false;
    if ((padding == 1 && (v & 0xFF) != 0) || (padding == 2 && (v & 0xFFFF) != 0))
        return false;
    dst[0] = static_cast<unsigned char>(v >> 16);
    if (padding < 2)
        dst[1] = static_cast<unsigned char>(v >> 8);
    if (padding < 1)
        dst[2] = static_cast<unsigned char>(v);
    return true;
}

std::optional<std::string> decode(std::string_view text) {
    const auto size = decodedSize(text);
    if (!size)
        return std::nullopt;
    std::string out(*size, '\0');
    if (!decodeInto(text, reinterpret_cast<unsigned char*>(out.data())))
        return std::nullopt;
    return out;
}

} // namespace pocket::base64
