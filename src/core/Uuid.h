#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pocket {

class Uuid {
public:
    Uuid() = default; // the nil UUID
    explicit Uuid(const std::array<std::uint8_t, 16>& bytes) : m_bytes(bytes) {}

    // A fresh version 4 (random) UUID, RFC 9562 section 5.4.
    static Uuid random();
    // The canonical 8-4-4-4-12 form, hexadecimal digits in either case; nothing else.
    static std::optional<Uuid> parse(std::string_view text);
    // Canonical form with upper-case digits.
    std::string toString() const;

    const std::array<std::uint8_t, 16>& bytes() const { return m_bytes; }
    auto operator<=>(const Uuid&) const = default;

private:
    std::array<std::uint8_t, 16> m_bytes{};
};

struct UuidHash {
    std::size_t operator()(const Uuid& id) const noexcept;
};

} // namespace pocket
