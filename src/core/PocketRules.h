#pragma once

#include "Clock.h"
#include "PocketEntry.h"
#include "PocketPreferences.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace pocket {

struct PocketRules {
    static constexpr std::int64_t maximumBytes = 33'554'432;
    static constexpr std::int64_t maximumImageBytes = 8'388'608;
    static constexpr std::int64_t maximumTextBytes = 1'048'576;

    // Marker types of concealed, transient and generated clipboard content (compared
    // case-sensitively), plus the hint Linux password managers set.
    static const std::unordered_set<std::string>& sensitiveTypes();

    // Empty once white space and line breaks (the Unicode White_Space property) are taken from
    // both ends. Works on the owner's bytes as they are: an ill-formed byte decodes to U+FFFD,
    // which is not blank, and a byte order mark is a character like any other.
    static bool isBlankText(std::string_view utf8);

    static bool shouldSkip(const std::vector<std::string>& types, std::string_view sourceBundle,
                           const std::vector<std::string>& excluded);
    static History inserting(PocketEntry entry, History history,
                             const PocketPreferences& preferences,
                             Timestamp now = currentTimestamp());
    static History trimmed(History history, const PocketPreferences& preferences,
                           Timestamp now = currentTimestamp());
};

} // namespace pocket
