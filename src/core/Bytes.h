#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <openssl/crypto.h>
#include <string>
#include <string_view>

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

    const char* data() const { return m_data ? m_data->text.data() : ""; }
    std::size_t size() const { return m_data ? m_data->text.size() : 0; }
    bool empty() const { return size() == 0; }
    std::string_view view() const { return {data(), size()}; }
    const std::string& str() const { return m_data ? m_data->text : empty_string(); }
    // Identity of the shared storage, for caches keyed by content that never changes.
    const void* storageId() const { return m_data.get(); }

    friend bool operator==(const Bytes& a, const Bytes& b) {
        if (a.m_data == b.m_data)
            return true;
        return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size()) == 0;
    }

private:
    struct Wiped {
        explicit Wiped(std::string bytes) : text(std::move(bytes)) {}
        ~Wiped() { OPENSSL_cleanse(text.data(), text.size()); }
        std::string text;
    };
    static const std::string& empty_string() {
        static const std::string empty;
        return empty;
    }
    std::shared_ptr<const Wiped> m_data;
};

} // namespace pocket
