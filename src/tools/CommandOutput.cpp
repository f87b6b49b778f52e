/*
 * Turns a child's raw output bytes into valid UTF-8 text.
 */
#include "tools/CommandOutput.h"

#include "core/PocketEntry.h"

namespace pocket {

std::string CommandOutput::text() const { return decodeUtf8Lossy(data); }

} // namespace pocket
