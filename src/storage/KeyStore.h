#pragma once

#include <optional>
#include <string>

namespace pocket {

// What a key store answered. The numbers are the ones the read-failure message shows.
enum class KeyStatus : int {
    success = 0,
    notFound = -25300,
    duplicateItem = -25299,
    noService = -25291,    // no D-Bus session or no Secret Service provider
    accessDenied = -25293, // access refused or unlock prompt dismissed
    otherFailure = -26276,
};

constexpr int statusCode(KeyStatus status) { return static_cast<int>(status); }

// What adding answers: the status, and on success the store's name for the new item, which
// remove takes.
struct KeyStoreAddition {
    KeyStatus status = KeyStatus::otherFailure;
    std::string item;
};

struct KeyStoreLookup {
    KeyStatus status = KeyStatus::otherFailure;
    std::optional<std::string> value; // the secret's bytes when status is success
};

// One generic secret item identified by service and account.
class KeyStore {
public:
    virtual ~KeyStore() = default;
    virtual KeyStoreLookup find(const std::string& service, const std::string& account) = 0;
    // Adds a new item; never replaces an item that exists (answers a failure then).
    virtual KeyStoreAddition add(const std::string& service, const std::string& account,
                                 const std::string& label, const std::string& secret) = 0;
    // Removes exactly the item that `add` named, and nothing else (not another item that has
    // since taken the same attributes); answers a status.
    virtual KeyStatus remove(const std::string& item) = 0;
};

} // namespace pocket
