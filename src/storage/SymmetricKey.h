#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace pocket {

// A 256-bit AES key. Its bytes are wiped when the value is destroyed.
class SymmetricKey {
public:
    static constexpr std::size_t size = 32;

    SymmetricKey(); // all zero
    explicit SymmetricKey(std::string_view raw); // exactly 32 bytes, else ToolError
    SymmetricKey(const SymmetricKey&);
    SymmetricKey& operator=(const SymmetricKey&);
    ~SymmetricKey();

    // Fresh key from the OpenSSL CSPRNG (RAND_bytes); throws PlatformError when it fails.
    static SymmetricKey random();

    const std::uint8_t* data() const { return m_bytes.data(); }
    std::string_view view() const {
        return {reinterpret_cast<const char*>(m_bytes.data()), m_bytes.size()};
    }
    bool operator==(const SymmetricKey& other) const;

private:
    std::array<std::uint8_t, size> m_bytes{};
};

} // namespace pocket
