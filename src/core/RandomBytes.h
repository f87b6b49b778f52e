#pragma once

#include <cstdint>
#include <span>

namespace pocket {

// Fills `out` from OpenSSL's CSPRNG (RAND_bytes, seeded by the operating system). Throws
// PlatformError "无法生成随机数。" when it cannot; nothing falls back to a weaker source.
void fillRandom(std::span<std::uint8_t> out);

} // namespace pocket
