#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <openssl/crypto.h>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace pocket {

// An immutable byte string with value semantics and shared storage: entries are copied
// freely (the save queue takes a copy of the whole history), so a copy must not duplicate
// up to 32 MiB of content. Assigning a new value replaces the storage; nothing mutates it.
// The content is wiped when the last value that shares it goes (an entry deleted, cleared or
// trimmed, and the save queue's copy finished), so it does not linger in freed memory.
class Bytes {
public:
    Bytes() = default;
    explicit Bytes(std::string bytes) : m_data(std::make_shared<const Wiped>(std::move(bytes))) {}
    explicit Bytes(std::string_view bytes) : Bytes(std::string(bytes)) {}
    Bytes(const char* data, std::size_t size) : Bytes(std::string(data, size)) {}

    // `size` bytes written in place by `write(char*)`, into memory that is not cleared first
    // (a decoded history's contents are written once, whole). Nothing when `write` answers
    // false; what it wrote by then is wiped.
    template <class Write>
    static std::optional<Bytes> writtenBy(std::size_t size, Write&& write) {
        auto storage = std::make_shared<Wiped>(size);
        if (!std::forward<Write>(write)(storage->data))
            return std::nullopt;
        Bytes bytes;
        bytes.m_data = std::move(storage);
        return bytes;
    }

    const char* data() const { return m_data ? m_data->data : ""; }
    std::size_t size() const { return m_data ? m_data->size : 0; }
    bool empty() const { return size() == 0; }
    std::string_view view() const { return {data(), size()}; }
    std::string str() const { return std::string(view()); }
    // Identity of the shared storage, for caches keyed by content that never changes.
    const void* storageId() const { return m_data.get(); }

    friend bool operator==(const Bytes& a, const Bytes& b) {
        if (a.m_data == b.m_data)
            return true;
        return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size()) == 0;
    }

private:
    // Either a string taken over whole, or memory of a fixed size written in place.
    struct Wiped {
        explicit Wiped(std::string bytes)
            : text(std::move(bytes)), data(text.data()), size(text.size()) {}
        explicit Wiped(std::size_t n) : raw(new char[n]), data(raw.get()), size(n) {}
        Wiped(const Wiped&) = delete;
        Wiped& operator=(const Wiped&) = delete;
        ~Wiped() { OPENSSL_cleanse(data, size); }
        std::string text;
        std::unique_ptr<char[]> raw;
        char* data;
        std::size_t size;
    };
    std::shared_ptr<const Wiped> m_data;
};

} // namespace pocket
