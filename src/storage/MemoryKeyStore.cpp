#include "MemoryKeyStore.h"

namespace pocket {

namespace {
// The reference platform's status for an item that already exists.
constexpr int kDuplicateItem = -25299;
} // namespace

KeyStoreLookup MemoryKeyStore::find(const std::string& service, const std::string& account) {
    std::lock_guard lock(m_mutex);
    ++m_finds;
    if (m_findStatus)
        return {*m_findStatus, std::nullopt};
    const auto it = m_items.find({service, account});
    if (it == m_items.end())
        return {keystatus::notFound, std::nullopt};
    return {keystatus::success, it->second};
}

int MemoryKeyStore::add(const std::string& service, const std::string& account,
                        const std::string& /*label*/, const std::string& secret) {
    std::lock_guard lock(m_mutex);
    ++m_adds;
    if (m_addStatus)
        return *m_addStatus;
    if (!m_items.emplace(std::pair{service, account}, secret).second)
        return kDuplicateItem;
    return keystatus::success;
}

void MemoryKeyStore::put(const std::string& service, const std::string& account,
                         const std::string& secret) {
    std::lock_guard lock(m_mutex);
    m_items[{service, account}] = secret;
}

std::optional<std::string> MemoryKeyStore::stored(const std::string& service,
                                                  const std::string& account) const {
    std::lock_guard lock(m_mutex);
    const auto it = m_items.find({service, account});
    if (it == m_items.end())
        return std::nullopt;
    return it->second;
}

} // namespace pocket
