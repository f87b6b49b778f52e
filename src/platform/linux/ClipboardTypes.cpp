/*
 * Maps each clipboard representation to the type names that carry it, its size limit and the test
 * its bytes must pass. offeredName builds on the name lists of namesOf; the rest are independent
 * lookups with no changing state.
 */
#include "platform/linux/ClipboardTypes.h"

#include "core/PocketRules.h"

#include <algorithm>

namespace pocket::clipboard_types {

const std::vector<std::string>& namesOf(Representation representation) {
    static const std::vector<std::string> text{"text/plain;charset=utf-8", "UTF8_STRING",
                                               "text/plain"};
    static const std::vector<std::string> png{"image/png"};
    static const std::vector<std::string> tiff{"image/tiff"};
    switch (representation) {
    case Representation::text:
        return text;
    case Representation::png:
        return png;
    case Representation::tiff:
        return tiff;
    }
    // Reached only by a value outside the three cases, which is then treated as text.
    return text;
}

std::optional<std::string> offeredName(Representation representation,
                                       const std::vector<std::string>& types) {
    // Our order decides, not the owner's: an owner listing text/plain before UTF8_STRING still
    // gives UTF8_STRING.
    for (const std::string& name : namesOf(representation))
        if (std::find(types.begin(), types.end(), name) != types.end())
            return name;
    return std::nullopt;
}

std::int64_t limitOf(Representation representation) {
    return representation == Representation::text ? PocketRules::maximumTextBytes
                                                  : PocketRules::maximumImageBytes;
}

bool usable(Representation representation, const Bytes& bytes) {
    return representation == Representation::text ? !PocketRules::isBlankText(bytes.view())
                                                  : !bytes.empty();
}

} // namespace pocket::clipboard_types
