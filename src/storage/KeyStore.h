#pragma once

#include <optional>
#include <string>

namespace pocket {

// Status numbers of key-store answers, shown in the read-failure message.
namespace keystatus {
inline constexpr int success = 0;
inline constexpr int notFound = -25300;
inline constexpr int noService = -25291;   // no D-Bus session or no Secret Service provider
inline constexpr int accessDenied = -25293; // access refused or unlock prompt dismissed
inline constexpr int otherFailure = -26276;
} // namespace keystatus

// What adding answers: the status, and on success the store's name for the new item, which
// remove takes.
struct KeyStoreAddition {
    int status = keystatus::otherFailure;
    std::string item;
};

struct KeyStoreLookup {
    int status = keystatus::otherFailure;
    std::optional<std::string> value; // the secret's bytes when status is success
};

// One generic secret item identified by service and account.
class KeyStore {
public:
    virtual ~KeyStore() = default;
    virtual KeyStoreLookup find(const std::string& service, const std::string& account) = 0;
    // Adds a new item; never replaces an item that exists (answers a non-zero status then).
    virtual KeyStoreAddition add(const std::string& service, const std::string& account,
                                 const std::string& label, const std::string& secret) = 0;
    // Removes exactly the item that `add` named, and nothing else (not another item that has
    // since taken the same attributes); answers a status.
    virtual int remove(const std::string& item) = 0;
};

} // namespace pocket
