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

    // Connects to the session bus, opens the Secret Service session and makes one lookup that
    // matches nothing, on a thread of its own, so that the first real lookup finds all of it
    // ready: that is most of its time, and the program can do it before its toolkit starts.
    // No secret is read; a failure is left for the lookup to meet and report.
    static void connectAhead();
};

} // namespace pocket
