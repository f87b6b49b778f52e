#pragma once

#include "KeyStore.h"

namespace pocket {

// The freedesktop Secret Service through libsecret, in the default collection. Items are
// matched by their "service" and "account" attributes alone, whatever schema made them.
class SecretServiceKeyStore : public KeyStore {
public:
    KeyStoreLookup find(const std::string& service, const std::string& account) override;
    KeyStoreAddition add(const std::string& service, const std::string& account,
                         const std::string& label, const std::string& secret) override;
    KeyStatus remove(const std::string& item) override;
};

} // namespace pocket
