#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pocket {

struct ExclusionList {
    static constexpr std::size_t maximumLines = 100;
    static constexpr std::size_t maximumCharacters = 200; // grapheme clusters

    // The exclusion editor's text as identifiers: split at every newline character (LF, VT,
    // FF, CR, NEL, LS, PS), each piece trimmed of space separators and tabs, blank pieces
    // dropped. Nothing when more than 100 pieces remain or one of them is longer than 200
    // characters or holds white space; otherwise the distinct pieces in code-point order.
    static std::optional<std::vector<std::string>> parse(std::string_view text);

    // The identifiers one per line, in the order given.
    static std::string join(const std::vector<std::string>& identifiers);
};

} // namespace pocket
