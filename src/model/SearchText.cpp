#include "SearchText.h"

#include "core/PocketEntry.h"

#include <unicode/brkiter.h>
#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/normalizer2.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace pocket {

namespace {

constexpr std::size_t none = static_cast<std::size_t>(-1);
// Below this many bytes a plain scan beats memmem, whose set-up dominates on short texts such
// as source names.
constexpr std::size_t shortText = 256;
// Simple runs shorter than this between two non-simple code points stay inside one ICU piece.
constexpr std::size_t mergeGap = 64;

bool isContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

void check(UErrorCode status) {
    if (U_FAILURE(status))
        throw std::runtime_error("搜索文本处理失败。");
}

icu::BreakIterator& characterBreaks() {
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> it(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        check(status);
        return it;
    }();
    return *iterator;
}

// NFC(fold(NFD(text))) of well-formed UTF-8, appended to `out`; the code-point starts of the
// appended text that are not cluster boundaries go to `inner`, offset by where it begins.
void foldWithIcu(std::string_view text, std::string& out, std::vector<std::uint32_t>& inner) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    check(status);

    std::string decomposed;
    {
        icu::StringByteSink<std::string> sink(&decomposed);
        nfd->normalizeUTF8(0, text, sink, nullptr, status);
        check(status);
    }
    std::string folded;
    {
        icu::StringByteSink<std::string> sink(&folded);
        icu::CaseMap::utf8Fold(U_FOLD_CASE_DEFAULT, decomposed, sink, nullptr, status);
        check(status);
    }
    std::string composed;
    {
        icu::StringByteSink<std::string> sink(&composed);
        nfc->normalizeUTF8(0, folded, sink, nullptr, status);
        check(status);
    }

    const std::size_t base = out.size();
    out.append(composed);

    UText* ut = utext_openUTF8(nullptr, composed.data(), static_cast<int64_t>(composed.size()), &status);
    check(status);
    icu::BreakIterator& breaks = characterBreaks();
    breaks.setText(ut, status);
    if (U_FAILURE(status)) {
        utext_close(ut);
        check(status);
    }
    std::int32_t boundary = breaks.first();
    for (std::size_t i = 0; i < composed.size(); ++i) {
        if (isContinuation(static_cast<unsigned char>(composed[i])))
            continue;
        while (boundary != icu::BreakIterator::DONE && static_cast<std::size_t>(boundary) < i)
            boundary = breaks.next();
        if (static_cast<std::size_t>(boundary) != i)
            inner.push_back(static_cast<std::uint32_t>(base + i));
    }
    // Detach the iterator from the text before the text goes away.
    breaks.setText(icu::UnicodeString());
    utext_close(ut);
}

// Decodes one well-formed code point at `i`; nothing (0 length) when the bytes there are
// ill-formed.
std::size_t decode(std::string_view s, std::size_t i, char32_t& c) {
    int32_t at = static_cast<int32_t>(i);
    UChar32 value;
    U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), at, static_cast<int32_t>(s.size()), value);
    if (value < 0)
        return 0;
    c = static_cast<char32_t>(value);
    return static_cast<std::size_t>(at) - i;
}

// UTF-8 of a Latin-1 capital other than U+00D7: C3 80..9E; its small letter is 0x20 higher.
bool isLatin1CapitalTail(unsigned char b) { return b >= 0x80 && b <= 0x9E && b != 0x97; }

bool hasCapitals(std::string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        if ((b >= 'A' && b <= 'Z') ||
            (b == 0xC3 && i + 1 < s.size() && isLatin1CapitalTail(static_cast<unsigned char>(s[i + 1]))))
            return true;
    }
    return false;
}

// Folds simple code points in place: ASCII and Latin-1 capitals become small letters; no
// other simple code point changes under full case folding.
void lowerSimple(char* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const auto b = static_cast<unsigned char>(p[i]);
        if (b >= 'A' && b <= 'Z')
            p[i] = static_cast<char>(b + 32);
        else if (b == 0xC3 && i + 1 < n && isLatin1CapitalTail(static_cast<unsigned char>(p[i + 1])))
            p[++i] += 0x20;
    }
}

std::string lowered(std::string_view s) {
    std::string out(s);
    lowerSimple(out.data(), out.size());
    return out;
}

// Text made only of simple code points: folding lowers ASCII and Latin-1 capitals, and every
// code point start is a boundary except the LF of a CR LF pair (UAX #29, GB3).
bool allSimple(std::string_view s) {
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        while (i + 8 <= n) {
            std::uint64_t word;
            std::memcpy(&word, s.data() + i, 8);
            if (word & 0x8080808080808080ull)
                break;
            i += 8;
        }
        if (i >= n)
            break;
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        char32_t c;
        const std::size_t length = decode(s, i, c);
        if (length == 0 || !isSimpleForSearch(c))
            return false;
        i += length;
    }
    return true;
}

std::vector<std::uint32_t> crlfStarts(std::string_view s) {
    std::vector<std::uint32_t> inner;
    for (std::size_t i = s.find('\r'); i != std::string_view::npos; i = s.find('\r', i + 1))
        if (i + 1 < s.size() && s[i + 1] == '\n')
            inner.push_back(static_cast<std::uint32_t>(i + 1));
    return inner;
}

// Mixed text: simple runs are copied (lowered), everything else goes through ICU in pieces
// cut where neither normalisation nor cluster breaking can look across. A piece starts with
// the simple code point before it (a combining mark may compose with or attach to it) and
// ends after a simple code point other than CR that is followed by another simple one (or by
// the end): simple code points never compose with what precedes them, are neither Extend nor
// Prepend, and so always leave a boundary between two of them, CR LF apart.
SearchText foldMixed(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::vector<std::uint32_t> inner;

    struct Emitted {
        std::size_t in = none;
        std::size_t out = 0;
        char32_t c = 0;
    };
    Emitted prev, prevPrev;
    const std::size_t n = s.size();
    std::size_t i = 0;
    while (i < n) {
        char32_t c = 0;
        std::size_t length = decode(s, i, c);
        if (length != 0 && isSimpleForSearch(c)) {
            if (c == U'\n' && prev.in != none && prev.c == U'\r' && prev.in + 1 == i)
                inner.push_back(static_cast<std::uint32_t>(out.size()));
            prevPrev = prev;
            prev = {i, out.size(), c};
            out.append(s.substr(i, length));
            lowerSimple(out.data() + out.size() - length, length);
            i += length;
            continue;
        }

        std::size_t start = i;
        std::size_t outStart = out.size();
        if (prev.in != none) {
            start = prev.in;
            outStart = prev.out;
            if (prev.c == U'\n' && prevPrev.in != none && prevPrev.c == U'\r' &&
                prevPrev.in + 1 == prev.in) {
                start = prevPrev.in;
                outStart = prevPrev.out;
            }
        }
        out.resize(outStart);
        while (!inner.empty() && inner.back() >= outStart)
            inner.pop_back();

        std::size_t end = n;
        std::size_t j = i;
        while (j < n) {
            length = decode(s, j, c);
            if (length == 0) {
                ++j; // an ill-formed byte; the ICU side reads it as U+FFFD
                continue;
            }
            if (!isSimpleForSearch(c) || c == U'\r') {
                j += length;
                continue;
            }
            const std::size_t k = j + length;
            if (k == n) {
                end = k;
                break;
            }
            // A cut is possible before k when a simple code point follows; it is made only
            // when no other piece starts within the next few bytes, so that text with
            // frequent accents or emoji goes to ICU in long pieces rather than many short ones.
            std::size_t m = k;
            while (m < n && m - k < mergeGap) {
                char32_t next = 0;
                const std::size_t nextLength = decode(s, m, next);
                if (nextLength == 0 || !isSimpleForSearch(next))
                    break;
                m += nextLength;
            }
            if (m == n || m - k >= mergeGap) {
                end = k;
                break;
            }
            j = m;
        }

        const std::string_view piece = s.substr(start, end - start);
        foldWithIcu(decodeUtf8Lossy(piece), out, inner);
        prev = prevPrev = {};
        i = end;
    }
    return {Bytes(std::move(out)), std::move(inner)};
}

} // namespace

bool isSimpleForSearch(char32_t c) {
    if (c < 0x80)
        return true;
    if (c >= 0xC0 && c <= 0xFF && c != 0xDF) // Latin-1 letters (and × ÷), but not ß
        return true;
    if (c >= 0x4E00 && c <= 0x9FFF) // CJK Unified Ideographs
        return true;
    if (c >= 0x3400 && c <= 0x4DBF) // Extension A
        return true;
    if ((c >= 0x3041 && c <= 0x3096) || (c >= 0x30A1 && c <= 0x30FC)) // kana, no sound marks
        return true;
    if ((c >= 0x3000 && c <= 0x3003) || (c >= 0x3008 && c <= 0x3011)) // CJK punctuation
        return true;
    if ((c >= 0xFF01 && c <= 0xFF20) || (c >= 0xFF3B && c <= 0xFF5E)) // full width, no capitals
        return true;
    switch (c) {
    case 0x00B7: case 0x2014: case 0x2018: case 0x2019: case 0x201C: case 0x201D: case 0x2026:
        return true;
    default:
        return false;
    }
}

bool SearchText::isBoundary(std::size_t offset) const {
    const std::size_t n = bytes.size();
    if (offset == 0 || offset >= n)
        return offset <= n;
    if (isContinuation(static_cast<unsigned char>(bytes.data()[offset])))
        return false;
    return !std::binary_search(innerStarts.begin(), innerStarts.end(),
                               static_cast<std::uint32_t>(offset));
}

bool SearchText::contains(std::string_view query) const {
    if (query.empty())
        return true;
    const char* base = bytes.data();
    const std::size_t n = bytes.size();
    std::size_t from = 0;
    while (from + query.size() <= n) {
        std::size_t at;
        if (n - from < shortText) {
            at = bytes.view().find(query, from);
            if (at == std::string_view::npos)
                return false;
        } else {
            const void* hit = memmem(base + from, n - from, query.data(), query.size());
            if (hit == nullptr)
                return false;
            at = static_cast<const char*>(hit) - base;
        }
        if (isBoundary(at) && isBoundary(at + query.size()))
            return true;
        from = at + 1;
    }
    return false;
}

SearchText foldForSearch(const Bytes& utf8) {
    const std::string_view s = utf8.view();
    if (!allSimple(s))
        return foldMixed(s);
    return {hasCapitals(s) ? Bytes(lowered(s)) : utf8, crlfStarts(s)};
}

SearchText foldForSearch(std::string_view utf8) {
    if (!allSimple(utf8))
        return foldMixed(utf8);
    return {Bytes(lowered(utf8)), crlfStarts(utf8)};
}

SearchText foldForSearchWithIcu(std::string_view utf8) {
    std::string out;
    std::vector<std::uint32_t> inner;
    foldWithIcu(decodeUtf8Lossy(utf8), out, inner);
    return {Bytes(std::move(out)), std::move(inner)};
}

} // namespace pocket
