#pragma once

#include "core/Bytes.h"
#include "model/ClipboardChange.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pocket::clipboard_types {

// MIME names (and the X11 target name XWayland maps) that carry each representation, in the
// order they are asked for; every text name carries UTF-8.
const std::vector<std::string>& namesOf(Representation representation);
// The first of those names the owner offers.
std::optional<std::string> offeredName(Representation representation,
                                       const std::vector<std::string>& types);
// The stored limit for that representation.
std::int64_t limitOf(Representation representation);
// Whether fetched bytes can become an entry (non-blank text, or any image bytes).
bool usable(Representation representation, const Bytes& bytes);

} // namespace pocket::clipboard_types
