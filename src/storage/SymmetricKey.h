#pragma once

#include "SecretMemory.h"

#include <cstdint>
#include <memory>
#include <string_view>

namespace pocket {

// A 256-bit AES key. Its bytes live in secret memory (left out of core dumps), shared by
// every copy of the value and wiped when the last copy goes.
class SymmetricKey {
public:
    static constexpr std::size_t size = 32;

    SymmetricKey();                              // all zero
    explicit SymmetricKey(std::string_view raw); // exactly 32 bytes, else ToolError
    // Copies share the bytes; there is no move, so no value is ever left without them.
    SymmetricKey(const SymmetricKey&) = default;
    SymmetricKey& operator=(const SymmetricKey&) = default;

    // Fresh key from the OpenSSL CSPRNG (RAND_bytes); throws PlatformError when it fails.
    static SymmetricKey random();

    const std::uint8_t* data() const {
        return reinterpret_cast<const std::uint8_t*>(m_bytes->data());
    }
    std::string_view view() const { return {m_bytes->data(), size}; }
    bool operator==(const SymmetricKey& other) const;

private:
    explicit SymmetricKey(std::shared_ptr<const SecretMemory> bytes) : m_bytes(std::move(bytes)) {}

    std::shared_ptr<const SecretMemory> m_bytes; // never null
};

} // namespace pocket
