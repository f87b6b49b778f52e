/*
 * Fills a caller's buffer with OpenSSL random bytes, or throws.
 */
#include "RandomBytes.h"

#include "ToolError.h"

#include <openssl/rand.h>

#include <limits>

namespace pocket {

void fillRandom(std::span<std::uint8_t> out) {
    // RAND_bytes takes an int count, so larger spans are refused before the cast.
    if (out.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
        RAND_bytes(out.data(), static_cast<int>(out.size())) != 1)
        throw PlatformError("无法生成随机数。");
}

} // namespace pocket
