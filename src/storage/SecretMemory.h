#pragma once

#include <cstddef>

namespace pocket {

// Memory for the key and the history in the clear: an anonymous mapping of its own, so that
// no other data shares its pages, marked to be left out of core dumps (MADV_DONTDUMP) and
// wiped when released (before it is unmapped, or kept for the next of a similar size). Even with
// core dumps switched off for the process, a dump that still happens (another tool's, or limits
// changed later) does not carry these bytes.
class SecretMemory {
public:
    explicit SecretMemory(std::size_t size); // zero-filled; throws std::bad_alloc
    ~SecretMemory();
    SecretMemory(SecretMemory&& other) noexcept;
    SecretMemory& operator=(SecretMemory&& other) noexcept;
    SecretMemory(const SecretMemory&) = delete;
    SecretMemory& operator=(const SecretMemory&) = delete;

    char* data() const { return m_data; }
    std::size_t size() const { return m_size; }
    // The mapping's length: the bytes past size() are readable and stay zero (readers that
    // look past the end, such as the JSON reader's padding, may rely on that).
    std::size_t capacity() const { return m_mapped; }

private:
    void release();

    char* m_data = nullptr;
    std::size_t m_size = 0;
    std::size_t m_mapped = 0;
};

} // namespace pocket
