/*
 * Builds, fills and compares keys held in shared secret memory. Each constructor path fills a
 * fresh buffer before storing it as const, so copies can share it unchanged.
 */
#include "SymmetricKey.h"

#include "core/RandomBytes.h"
#include "core/ToolError.h"

#include <cstring>
#include <openssl/crypto.h>

namespace pocket {

SymmetricKey::SymmetricKey() : m_bytes(std::make_shared<const SecretMemory>(size)) {}

SymmetricKey::SymmetricKey(std::string_view raw) {
    // A shorter view would make the fixed-size copy below read past its end.
    if (raw.size() != size)
        throw ToolError("加密密钥长度无效。");
    auto bytes = std::make_shared<SecretMemory>(size);
    std::memcpy(bytes->data(), raw.data(), size);
    m_bytes = std::move(bytes);
}

SymmetricKey SymmetricKey::random() {
    auto bytes = std::make_shared<SecretMemory>(size);
    fillRandom(std::span(reinterpret_cast<std::uint8_t*>(bytes->data()), size));
    return SymmetricKey(std::move(bytes));
}

bool SymmetricKey::operator==(const SymmetricKey& other) const {
    // Takes the same time wherever the bytes differ, unlike memcmp.
    return CRYPTO_memcmp(m_bytes->data(), other.m_bytes->data(), size) == 0;
}

} // namespace pocket
