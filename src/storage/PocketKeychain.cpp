#include "PocketKeychain.h"

#include "config/PocketConfig.h"
#include "core/RandomBytes.h"
#include "core/ToolError.h"

#include <openssl/crypto.h>

namespace pocket {

namespace {

constexpr const char* kLabel = "Pocketwell history key";

// Secrets pass through std::string buffers; wipe them whichever way the call ends.
struct WipeOnExit {
    std::string& text;
    ~WipeOnExit() { OPENSSL_cleanse(text.data(), text.size()); }
};

[[noreturn]] void failRead(KeyStatus status) {
    throw ToolError(PocketKeychain::readFailure(status));
}

bool systemRandom(unsigned char* buffer, std::size_t count) {
    try {
        fillRandom(std::span<std::uint8_t>(buffer, count));
        return true;
    } catch (const ToolError&) {
        return false;
    }
}

} // namespace

std::string PocketKeychain::readFailure(KeyStatus status) {
    return "无法读取历史加密密钥（" + std::to_string(statusCode(status)) +
           "）。请检查密钥环访问权限；原历史文件不会被覆盖。";
}

std::string PocketKeychain::service() {
    return std::string(config::appIdentifier) + ".history-key";
}

SymmetricKey PocketKeychain::load(KeyStore& store, bool create) {
    return load(store, create, systemRandom);
}

SymmetricKey PocketKeychain::load(KeyStore& store, bool create, const RandomSource& random) {
    const std::string name = service();
    KeyStoreLookup found = store.find(name, account);
    std::string value = found.value.value_or(std::string());
    if (found.value)
        OPENSSL_cleanse(found.value->data(), found.value->size());
    WipeOnExit wipeValue{value};

    if (found.status == KeyStatus::success) {
        if (!found.value || value.size() != SymmetricKey::size)
            failRead(KeyStatus::success);
        return SymmetricKey(value);
    }
    if (found.status != KeyStatus::notFound || !create)
        failRead(found.status);

    std::string secret(SymmetricKey::size, '\0');
    WipeOnExit wipeSecret{secret};
    if (!random(reinterpret_cast<unsigned char*>(secret.data()), secret.size()))
        throw ToolError("无法生成本机加密密钥。");
    const KeyStoreAddition added = store.add(name, account, kLabel, secret);
    if (added.status != KeyStatus::success)
        throw ToolError("无法将加密密钥保存在密钥环。");

    // A locked or misbehaving store may accept an item it does not keep: never go on with a
    // key that cannot be read back, or the history sealed with it would be lost.
    KeyStoreLookup stored = store.find(name, account);
    const bool same = stored.status == KeyStatus::success && stored.value &&
                      stored.value->size() == secret.size() &&
                      CRYPTO_memcmp(stored.value->data(), secret.data(), secret.size()) == 0;
    if (stored.value)
        OPENSSL_cleanse(stored.value->data(), stored.value->size());
    if (!same) {
        // The item stays out of the store, so the failure changes nothing there; only the
        // item just added goes, never one that took the same attributes meanwhile.
        store.remove(added.item);
        throw ToolError("无法将加密密钥保存在密钥环。");
    }
    return SymmetricKey(secret);
}

} // namespace pocket
