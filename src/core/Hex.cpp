/*
 * Turns bytes into hex text by indexing a digit table with each nibble.
 */
#include "Hex.h"

namespace pocket::hex {

std::string encode(std::span<const std::uint8_t> bytes, bool upperCase) {
    const char* digits = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        // 0x3F: index 3 gives '3', then index 15 gives 'f'.
        text.push_back(digits[b >> 4]);
        text.push_back(digits[b & 0x0F]);
    }
    return text;
}

} // namespace pocket::hex
