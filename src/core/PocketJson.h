#pragma once

#include "PocketEntry.h"
#include "PocketPreferences.h"

#include <functional>
#include <string>
#include <string_view>

namespace pocket::json {

// Compact writers: UUIDs upper-case, dates as the shortest text that reads back to the same
// double, strings escaped per RFC 8259.
std::string encodeHistory(const History& history);
std::string encodePreferences(const PocketPreferences& preferences);
// Appends the encoded history to `out`. Room for all of it plus `reserveAfter` more bytes is
// reserved first, so the buffer never moves (and leaves no stray copy of the plaintext
// behind) while it is written, nor when the caller then appends up to `reserveAfter` bytes.
void appendHistory(std::string& out, const History& history, std::size_t reserveAfter = 0);
// Encodes the history exactly as encodeHistory does, handing the text out in order in pieces
// of about `pieceBytes` (at least 1) through `emit`, so the whole plaintext is never in memory
// at once. The buffer passed to `emit` is reused afterwards and may be changed by it (for
// example encrypted in place); it is wiped when encoding ends.
void encodeHistoryInPieces(const History& history, std::size_t pieceBytes,
                           const std::function<void(std::string& piece)>& emit);

// Strict readers: every key required, wrong types refused, unknown members ignored, members
// in any order, trailing content refused, a leading UTF-8 byte order mark skipped. Failures
// throw PlatformError with a short Chinese description. Also: a document that is not valid
// JSON is refused even where the invalid part is an ignored member (whose numbers are held to
// the grammar, not to any range); a required member given twice is refused (readers could
// disagree on which one counts); escapes are honoured anywhere, keys included; an integer is
// accepted as a date; "content" must be strict Base64 (see Base64.h); the two preference
// numbers must be integers in the signed 64-bit range.
History decodeHistory(std::string_view json);
// The same; `capacity` is the size of the readable buffer that starts at json.data(). When it
// leaves the reader's padding (64 bytes) after the text, the text is read in place.
History decodeHistory(std::string_view json, std::size_t capacity);
PocketPreferences decodePreferences(std::string_view json);

// Appends `text` as a JSON string literal (quotes included), escaped per RFC 8259.
void appendJsonString(std::string& out, std::string_view text);

} // namespace pocket::json
