#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace pocket::hex {

// Two digits per byte, most significant first (the base 16 alphabet of RFC 4648, section 8,
// in lower case unless asked otherwise).
std::string encode(std::span<const std::uint8_t> bytes, bool upperCase = false);

} // namespace pocket::hex
