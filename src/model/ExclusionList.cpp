/*
 * Turns the exclusion text into a sorted list of distinct identifiers and back. Parsing works on
 * UTF-16 so that ICU can classify characters, then returns UTF-8. One bad piece refuses the whole
 * text, while empty text gives an empty list. The model also runs joined lists and single
 * identifiers through the parser to check them.
 */
#include "ExclusionList.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>

namespace pocket {

namespace {

bool isNewline(UChar32 c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool isTrimmed(UChar32 c) { return c == 0x09 || u_charType(c) == U_SPACE_SEPARATOR; }

std::int32_t clusterCount(const icu::UnicodeString& text) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> breaks(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    // Without a break iterator the limit only gets stricter: 150 letters, each with a combining
    // accent, count as 300 here instead of 150.
    if (U_FAILURE(status))
        return text.countChar32(); // at least as many clusters never exceed this
    breaks->setText(text);
    std::int32_t count = 0;
    breaks->first();
    while (breaks->next() != icu::BreakIterator::DONE)
        ++count;
    return count;
}

} // namespace

std::optional<std::vector<std::string>> ExclusionList::parse(std::string_view text) {
    // Malformed UTF-8 becomes U+FFFD, so a piece can differ from its input bytes; isExclusionLine
    // relies on comparing the two.
    const icu::UnicodeString all = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));

    std::vector<icu::UnicodeString> pieces;
    std::int32_t start = 0;
    const std::int32_t length = all.length();
    // The extra pass at i == length closes a last line that has no newline. In "a\r\nb" the empty
    // piece between CR and LF is dropped, leaving "a" and "b".
    for (std::int32_t i = 0; i <= length;) {
        const bool atEnd = i == length;
        const UChar32 c = atEnd ? 0 : all.char32At(i);
        if (atEnd || isNewline(c)) {
            std::int32_t from = start, to = i;
            while (from < to && isTrimmed(all.char32At(from)))
                from = all.moveIndex32(from, 1);
            while (to > from && isTrimmed(all.char32At(all.moveIndex32(to, -1))))
                to = all.moveIndex32(to, -1);
            if (to > from)
                pieces.emplace_back(all, from, to - from);
            if (atEnd)
                break;
            i = all.moveIndex32(i, 1);
            start = i;
            continue;
        }
        i = all.moveIndex32(i, 1);
    }

    // Counted before duplicates are removed, so 101 copies of one identifier are refused.
    if (pieces.size() > maximumLines)
        return std::nullopt;
    std::vector<std::string> identifiers;
    identifiers.reserve(pieces.size());
    for (const icu::UnicodeString& piece : pieces) {
        // Trimming has removed outer spaces, so this refuses inner ones, as in "a b".
        for (std::int32_t i = 0; i < piece.length(); i = piece.moveIndex32(i, 1))
            if (u_isUWhiteSpace(piece.char32At(i)))
                return std::nullopt;
        if (static_cast<std::size_t>(clusterCount(piece)) > maximumCharacters)
            return std::nullopt;
        std::string utf8;
        piece.toUTF8String(utf8);
        identifiers.push_back(std::move(utf8));
    }
    // Byte order of UTF-8 is code-point order.
    std::sort(identifiers.begin(), identifiers.end());
    // std::unique drops only adjacent equals, hence the sort first.
    identifiers.erase(std::unique(identifiers.begin(), identifiers.end()), identifiers.end());
    return identifiers;
}

std::string ExclusionList::join(const std::vector<std::string>& identifiers) {
    std::string text;
    for (std::size_t i = 0; i < identifiers.size(); ++i) {
        // Separators go only between items, so the text has no trailing newline.
        if (i > 0)
            text.push_back('\n');
        text.append(identifiers[i]);
    }
    return text;
}

} // namespace pocket
