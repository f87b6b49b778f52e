#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pocket {

struct PocketPreferences {
    std::int64_t retentionDays = 7;
    std::int64_t itemLimit = 300;
    std::vector<std::string> excludedBundles = defaultExcludedBundles();

    // The Linux identifiers of password managers and key-store programs: desktop-file IDs,
    // then WM_CLASS classes. A settings file that names other identifiers keeps them.
    static std::vector<std::string> defaultExcludedBundles();
};

// The preferences a settings file may carry: an item limit of 100, 300 or 500 (else 300) and
// a retention of 0, 1, 7 or 30 days (else 7); the exclusions as read.
PocketPreferences normalised(PocketPreferences read);

} // namespace pocket
