#pragma once

#include "KeyStore.h"
#include "SymmetricKey.h"

#include <functional>
#include <string>

namespace pocket {

struct PocketKeychain {
    static constexpr const char* account = "local-aes-gcm";
    static std::string service(); // AppIdentifier + ".history-key"

    // Returns the stored 32-byte key, or creates one when none exists and `create` is true.
    // Throws ToolError with the user-facing messages.
    static SymmetricKey load(KeyStore& store, bool create);
    // Seam for the random source: answers false when it could not fill the buffer.
    using RandomSource = std::function<bool(unsigned char* buffer, std::size_t count)>;
    static SymmetricKey load(KeyStore& store, bool create, const RandomSource& random);
    // The read-failure message with a key-store status number.
    static std::string readFailure(KeyStatus status);
};

} // namespace pocket
