/*
 * Makes, reads, prints and hashes 16-byte identifiers. Fresh ones are random bytes with the
 * version and variant bits forced in, while parsing turns pairs of hex digits into bytes through a
 * table built at compile time. Printing reverses parsing, except that letters always come out
 * upper-case.
 */
#include "Uuid.h"

#include "Hex.h"
#include "RandomBytes.h"
#include "ToolError.h"

namespace pocket {

namespace {

// -1 for every byte that is not a hexadecimal digit.
constexpr std::array<std::int8_t, 256> kHexValues = [] {
    std::array<std::int8_t, 256> table{};
    table.fill(-1);
    for (int i = 0; i < 10; ++i)
        table['0' + i] = static_cast<std::int8_t>(i);
    for (int i = 0; i < 6; ++i) {
        table['a' + i] = static_cast<std::int8_t>(10 + i);
        table['A' + i] = static_cast<std::int8_t>(10 + i);
    }
    return table;
}();

// The cast keeps bytes above 0x7F from becoming negative indexes where char is signed.
int hexValue(char c) { return kHexValues[static_cast<unsigned char>(c)]; }

bool isHyphenPosition(std::size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

} // namespace

Uuid Uuid::random() {
    std::array<std::uint8_t, 16> bytes{};
    fillRandom(bytes);
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40); // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80); // variant 10
    return Uuid(bytes);
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
    // The exact length also keeps text[i + 1] below in range: the last pair starts at 34.
    if (text.size() != 36)
        return std::nullopt;
    std::array<std::uint8_t, 16> bytes{};
    std::size_t out = 0;
    for (std::size_t i = 0; i < 36;) {
        if (isHyphenPosition(i)) {
            if (text[i] != '-')
                return std::nullopt;
            ++i;
            continue;
        }
        const int high = hexValue(text[i]);
        const int low = hexValue(text[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        // For example, "A7" gives 10 << 4 | 7 = 0xA7; the 32 digits fill exactly 16 bytes.
        bytes[out++] = static_cast<std::uint8_t>(high << 4 | low);
        i += 2;
    }
    return Uuid(bytes);
}

std::string Uuid::toString() const {
    std::string text = hex::encode(m_bytes, true);
    // Ascending order matters: each offset already counts the hyphens inserted before it.
    for (std::size_t at : {8, 13, 18, 23})
        text.insert(at, 1, '-');
    return text;
}

std::size_t UuidHash::operator()(const Uuid& id) const noexcept {
    // FNV-1a over the 16 bytes; random UUIDs need no stronger mixing.
    std::uint64_t hash = 1469598103934665603ull;
    for (std::uint8_t b : id.bytes()) {
        hash ^= b;
        hash *= 1099511628211ull;
    }
    return static_cast<std::size_t>(hash);
}

} // namespace pocket
