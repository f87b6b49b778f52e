// The settings reader: any bytes give preferences or a PlatformError, and accepted values
// survive a write and a re-read.
#include "FuzzSupport.h"

#include "core/PocketJson.h"

#include <optional>

using namespace pocket;

namespace {

// Only a PlatformError counts as a refusal; any other exception escapes and ends the run as a
// crash.
std::optional<PocketPreferences> decode(std::string_view text) {
    try {
        return json::decodePreferences(text);
    } catch (const PlatformError&) {
        return std::nullopt;
    }
}

// A field added to PocketPreferences must be compared here too, or its loss in the round trip goes
// unnoticed.
bool same(const PocketPreferences& a, const PocketPreferences& b) {
    return a.retentionDays == b.retentionDays && a.itemLimit == b.itemLimit &&
           a.excludedBundles == b.excludedBundles;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::optional<PocketPreferences> preferences = decode(fuzz::bytes(data, size));
    if (!preferences)
        return 0;
    // Values are compared, not texts: accepted input may differ from the writer's output in
    // spacing, for example, without any setting having changed.
    std::string written = json::encodePreferences(*preferences);
    std::optional<PocketPreferences> reread = decode(written);
    if (!reread)
        fuzz::fail("the writer produced settings the reader refuses");
    if (!same(*preferences, *reread))
        fuzz::fail("settings changed across a write and a re-read");
    return 0;
}
