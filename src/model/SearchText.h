#pragma once

#include "core/Bytes.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pocket {

// Text in the form the search compares: fully case-folded and in NFC, with the grapheme
// cluster boundaries of the original text carried over to it (where a character of the
// original begins or ends). Built once per entry; a keystroke only folds the query and scans
// these bytes.
struct SearchText {
    Bytes bytes; // folded UTF-8; shares the entry's storage when folding changed nothing
    // Code-point starts inside `bytes` that are not cluster boundaries, ascending. Every other
    // code-point start is a boundary, and so are 0 and the end.
    std::vector<std::uint32_t> innerStarts;

    bool isBoundary(std::size_t offset) const;
    // Whether `foldedQuery` occurs so that the match begins and ends on cluster boundaries.
    bool contains(std::string_view foldedQuery) const;

    bool operator==(const SearchText&) const = default;
};

// Folds UTF-8 text for search (ill-formed bytes read as U+FFFD). Runs of ASCII, Latin-1 letters
// and common CJK characters take a fast path; the rest goes through ICU. The result is always
// that of foldForSearchWithIcu.
SearchText foldForSearch(const Bytes& utf8);
SearchText foldForSearch(std::string_view utf8);

// The reference: NFC(full case fold(NFD(text))) of the whole text, boundaries from ICU's
// character break iterator over the whole original text, mapped through the fold.
SearchText foldForSearchWithIcu(std::string_view utf8);

// Whether the fast path handles this code point on its own (exposed for the agreement tests).
bool isSimpleForSearch(char32_t c);

} // namespace pocket
