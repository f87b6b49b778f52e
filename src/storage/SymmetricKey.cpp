#include "SymmetricKey.h"

#include "core/RandomBytes.h"
#include "core/ToolError.h"

#include <cstring>
#include <openssl/crypto.h>

namespace pocket {

SymmetricKey::SymmetricKey() = default;

SymmetricKey::SymmetricKey(std::string_view raw) {
    if (raw.size() != size)
        throw ToolError("加密密钥长度无效。");
    std::memcpy(m_bytes.data(), raw.data(), size);
}

SymmetricKey::SymmetricKey(const SymmetricKey& other) : m_bytes(other.m_bytes) {}

SymmetricKey& SymmetricKey::operator=(const SymmetricKey& other) {
    if (this != &other) {
        OPENSSL_cleanse(m_bytes.data(), m_bytes.size());
        m_bytes = other.m_bytes;
    }
    return *this;
}

SymmetricKey::~SymmetricKey() { OPENSSL_cleanse(m_bytes.data(), m_bytes.size()); }

SymmetricKey SymmetricKey::random() {
    SymmetricKey key;
    fillRandom(key.m_bytes);
    return key;
}

bool SymmetricKey::operator==(const SymmetricKey& other) const {
    return CRYPTO_memcmp(m_bytes.data(), other.m_bytes.data(), size) == 0;
}

} // namespace pocket
