/*
 * Holds secrets in a map keyed by the service and account pair. The find, add and remove calls are
 * counted before anything can end them early, while put and stored bypass both the counts and the
 * forced answers.
 */
#include "MemoryKeyStore.h"

namespace pocket {

KeyStoreLookup MemoryKeyStore::find(const std::string& service, const std::string& account) {
    std::lock_guard lock(m_mutex);
    ++m_finds;
    // A forced status comes back without a value, even success, which PocketKeychain::load then
    // reports as a read failure.
    if (m_findStatus)
        return {*m_findStatus, std::nullopt};
    const auto it = m_items.find({service, account});
    if (it == m_items.end())
        return {KeyStatus::notFound, std::nullopt};
    return {KeyStatus::success, it->second.secret};
}

KeyStoreAddition MemoryKeyStore::add(const std::string& service, const std::string& account,
                                     const std::string& /*label*/, const std::string& secret) {
    std::lock_guard lock(m_mutex);
    ++m_adds;
    if (m_addStatus)
        return {*m_addStatus, {}};
    // The number advances even for a duplicate: an add, a refused repeat and another account's add
    // use item-1, item-2 and item-3.
    const std::string name = "item-" + std::to_string(++m_named);
    if (!m_items.emplace(std::pair{service, account}, Item{secret, name}).second)
        return {KeyStatus::duplicateItem, {}};
    return {KeyStatus::success, name};
}

KeyStatus MemoryKeyStore::remove(const std::string& item) {
    std::lock_guard lock(m_mutex);
    ++m_removes;
    for (auto it = m_items.begin(); it != m_items.end(); ++it) {
        // Items from put have empty names, so an empty argument must not match them.
        if (!item.empty() && it->second.name == item) {
            m_items.erase(it);
            return KeyStatus::success;
        }
    }
    return KeyStatus::notFound;
}

void MemoryKeyStore::put(const std::string& service, const std::string& account,
                         const std::string& secret) {
    std::lock_guard lock(m_mutex);
    // Replacing an added item also drops its name, so remove no longer finds it by that name.
    m_items[{service, account}] = Item{secret, {}};
}

std::optional<std::string> MemoryKeyStore::stored(const std::string& service,
                                                  const std::string& account) const {
    std::lock_guard lock(m_mutex);
    const auto it = m_items.find({service, account});
    if (it == m_items.end())
        return std::nullopt;
    return it->second.secret;
}

} // namespace pocket
