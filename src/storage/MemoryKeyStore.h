/*
 * Stands in for a real key store by keeping items in a map that lasts as long as the object. Tests
 * seed or inspect items directly, force what find and add answer, and read how often the interface
 * was called.
 */
#pragma once

#include "KeyStore.h"

#include <map>
#include <mutex>
#include <utility>

namespace pocket {

// An in-memory key store for tests and throw-away runs. Its answers can be forced.
class MemoryKeyStore : public KeyStore {
public:
    KeyStoreLookup find(const std::string& service, const std::string& account) override;
    KeyStoreAddition add(const std::string& service, const std::string& account,
                         const std::string& label, const std::string& secret) override;
    KeyStatus remove(const std::string& item) override;

    // Driving methods for tests.
    void put(const std::string& service, const std::string& account, const std::string& secret);
    std::optional<std::string> stored(const std::string& service, const std::string& account) const;
    // The status stays in force for later finds until nullopt restores the lookup.
    void failFindWith(std::optional<KeyStatus> status) { m_findStatus = status; }
    // While set, add stores nothing and uses up no item number.
    void failAddWith(std::optional<KeyStatus> status) { m_addStatus = status; }
    int findCount() const { return m_finds; }
    int addCount() const { return m_adds; }
    int removeCount() const { return m_removes; }

private:
    // Mutable so that the const stored can lock it.
    mutable std::mutex m_mutex;
    struct Item {
        std::string secret;
        std::string name; // what add answered; empty for put
    };
    std::map<std::pair<std::string, std::string>, Item> m_items;
    // Number in the last name add built; it is not lowered by remove.
    int m_named = 0;
    std::optional<KeyStatus> m_findStatus;
    std::optional<KeyStatus> m_addStatus;
    int m_finds = 0;
    int m_adds = 0;
    int m_removes = 0;
};

} // namespace pocket
