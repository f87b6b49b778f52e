#include "SearchText.h"

#include "core/PocketEntry.h"
#include "core/ToolError.h"

#include <unicode/brkiter.h>
#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/edits.h>
#include <unicode/normalizer2.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pocket {

namespace {

constexpr std::size_t none = static_cast<std::size_t>(-1);
// Below this many bytes a plain scan beats memmem, whose set-up dominates on short texts such
// as source names.
constexpr std::size_t shortText = 256;
// Simple runs shorter than this between two non-simple code points stay inside one ICU piece.
constexpr std::size_t mergeGap = 64;

// Kept here so that the scans inline it.
inline bool isSimple(char32_t c) {
    if (c >= 0x4E00 && c <= 0x9FFF) // CJK Unified Ideographs, the common case
        return true;
    if (c < 0x80)
        return true;
    if (c >= 0xC0 && c <= 0xFF && c != 0xDF) // Latin-1 letters (and × ÷), but not ß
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
    case 0x00B7:
    case 0x2014:
    case 0x2018:
    case 0x2019:
    case 0x201C:
    case 0x201D:
    case 0x2026:
    case 0xFFFD: // what lossy decoding leaves in text that was cut mid-character
        return true;
    default:
        return false;
    }
}

bool isContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

void check(UErrorCode status) {
    if (U_FAILURE(status))
        throw ToolError("搜索文本处理失败。");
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

// Calls `visit` with each cluster boundary of well-formed UTF-8 as a byte offset, ascending,
// 0 and the end included, until it answers false.
template <typename Visit> void forEachClusterBoundary(std::string_view text, Visit&& visit) {
    UErrorCode status = U_ZERO_ERROR;
    UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    check(status);
    icu::BreakIterator& breaks = characterBreaks();
    breaks.setText(ut, status);
    if (U_FAILURE(status)) {
        utext_close(ut);
        check(status);
    }
    // Detach the iterator from the text before the text goes away, however the visit ends.
    struct Detach {
        icu::BreakIterator& breaks;
        UText* ut;
        ~Detach() {
            breaks.setText(icu::UnicodeString());
            utext_close(ut);
        }
    } detach{breaks, ut};
    for (std::int32_t b = breaks.first(); b != icu::BreakIterator::DONE; b = breaks.next())
        if (!visit(b))
            return;
}

// NFC(full case fold(NFD(text))) of well-formed UTF-8, appended to `out`; what each step
// changed goes to `edits` when given.
void foldSteps(std::string_view text, std::string& out, icu::Edits* edits) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    check(status);

    icu::Edits toNfd, folding, toNfc;
    const bool track = edits != nullptr;
    std::string decomposed;
    {
        icu::StringByteSink<std::string> sink(&decomposed);
        nfd->normalizeUTF8(0, text, sink, track ? &toNfd : nullptr, status);
        check(status);
    }
    std::string folded;
    {
        icu::StringByteSink<std::string> sink(&folded);
        icu::CaseMap::utf8Fold(U_FOLD_CASE_DEFAULT, decomposed, sink, track ? &folding : nullptr,
                               status);
        check(status);
    }
    {
        icu::StringByteSink<std::string> sink(&out);
        nfc->normalizeUTF8(0, folded, sink, track ? &toNfc : nullptr, status);
        check(status);
    }
    if (track) {
        // A step that changed nothing maps every offset to itself and needs no merging.
        for (icu::Edits* step : {&toNfd, &folding, &toNfc}) {
            if (!step->hasChanges())
                continue;
            if (!edits->hasChanges()) {
                *edits = std::move(*step);
                continue;
            }
            icu::Edits merged;
            merged.mergeAndAppend(*edits, *step, status);
            check(status);
            *edits = std::move(merged);
        }
    }
}

// Where offsets of the original text land in the folded text, for ascending offsets that
// begin code points. An offset inside a stretch that a step changed as a whole has no place
// (NFC takes "ΐ" and a following Hangul final consonant together, though they are two
// characters).
class FoldedOffsets {
public:
    FoldedOffsets(const icu::Edits& edits, std::size_t sourceSize, std::size_t foldedSize)
        : m_edit(edits.getFineIterator()), m_same(!edits.hasChanges()), m_sourceSize(sourceSize),
          m_foldedSize(foldedSize) {}

    std::optional<std::size_t> operator()(std::size_t offset) {
        if (m_same)
            return offset;
        if (offset == m_sourceSize)
            return m_foldedSize;
        while (offset >= m_sourceEnd) {
            UErrorCode status = U_ZERO_ERROR;
            if (!m_edit.next(status) || U_FAILURE(status))
                throw ToolError("搜索文本处理失败。");
            m_sourceEnd = static_cast<std::size_t>(m_edit.sourceIndex() + m_edit.oldLength());
        }
        const auto into = offset - static_cast<std::size_t>(m_edit.sourceIndex());
        const auto at = static_cast<std::size_t>(m_edit.destinationIndex());
        if (!m_edit.hasChange())
            return at + into;
        if (into == 0)
            return at;
        return std::nullopt;
    }

private:
    icu::Edits::Iterator m_edit;
    bool m_same;
    std::size_t m_sourceSize, m_foldedSize;
    std::size_t m_sourceEnd = 0;
};

// Marks the code-point starts of `out[from, to)` other than the first as inside a cluster.
void markInner(const std::string& out, std::size_t from, std::size_t to,
               std::vector<std::uint32_t>& inner) {
    for (std::size_t i = from + 1; i < to; ++i)
        if (!isContinuation(static_cast<unsigned char>(out[i])))
            inner.push_back(static_cast<std::uint32_t>(i));
}

// The original's characters folded one by one, for a text whose boundaries the edits of a
// whole fold cannot all place; where they can, the slice of `whole` (that fold) is taken.
void foldByCharacter(std::string_view text, const std::string& whole, const icu::Edits& edits,
                     std::string& out, std::vector<std::uint32_t>& inner) {
    struct Boundary {
        std::size_t source;
        std::optional<std::size_t> folded;
    };
    std::vector<Boundary> mapped;
    FoldedOffsets fold(edits, text.size(), whole.size());
    forEachClusterBoundary(text, [&](std::int32_t b) {
        const auto offset = static_cast<std::size_t>(b);
        mapped.push_back({offset, fold(offset)});
        return true;
    });
    std::size_t last = 0; // the last boundary with a place
    for (std::size_t k = 1; k < mapped.size(); ++k) {
        if (!mapped[k].folded)
            continue;
        if (k == last + 1) {
            const std::size_t start = out.size();
            out.append(whole, *mapped[last].folded, *mapped[k].folded - *mapped[last].folded);
            markInner(out, start, out.size(), inner);
        } else {
            for (std::size_t c = last; c < k; ++c) {
                const std::size_t start = out.size();
                foldSteps(text.substr(mapped[c].source, mapped[c + 1].source - mapped[c].source),
                          out, nullptr);
                markInner(out, start, out.size(), inner);
            }
        }
        last = k;
    }
}

// NFC(fold(NFD(text))) of well-formed UTF-8, appended to `out`, as if each character (cluster)
// of `text` were folded on its own: a match may only begin and end where a character of the
// original begins or ends, so "ß" folds to "ss" and "ﬁ" to "fi" with no boundary inside. The
// text goes to ICU whole and its cluster boundaries are carried through the edits of the three
// steps; only a text with a boundary that the edits cannot place is folded again character by
// character. The code-point starts of the appended text that are not boundaries go to
// `inner`, offset by where it begins.
void foldWithIcu(std::string_view text, std::string& out, std::vector<std::uint32_t>& inner) {
    const std::size_t base = out.size();
    const std::size_t innerBase = inner.size();
    icu::Edits edits;
    foldSteps(text, out, &edits);

    FoldedOffsets fold(edits, text.size(), out.size() - base);
    std::size_t previous = base;
    bool placed = true;
    forEachClusterBoundary(text, [&](std::int32_t b) {
        const auto at = fold(static_cast<std::size_t>(b));
        if (!at)
            return placed = false;
        markInner(out, previous, base + *at, inner);
        previous = base + *at;
        return true;
    });
    if (placed)
        return;
    const std::string whole = out.substr(base);
    out.resize(base);
    inner.resize(innerBase);
    foldByCharacter(text, whole, edits, out, inner);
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

bool isAsciiCapital(unsigned char b) { return static_cast<unsigned char>(b - 'A') < 26; }

constexpr std::uint64_t everyByte = 0x0101010101010101ull;
constexpr std::uint64_t highBits = 0x8080808080808080ull;

std::uint64_t load8(const char* p) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    return word;
}

// 0x20 in each byte of `word` that holds A..Z, 0 elsewhere. Exact for every byte below the
// first one of 0x80 or more: the sums carry only towards later bytes.
std::uint64_t capitalBits(std::uint64_t word) {
    const std::uint64_t atLeastA = word + everyByte * (0x80 - 'A');
    const std::uint64_t aboveZ = word + everyByte * (0x80 - 'Z' - 1);
    return (atLeastA & ~aboveZ & highBits) >> 2;
}

// How many bytes of the 8 at `p` come before the first one of 0x80 or more (8 when none), with
// the capitals among them in `capitals`. Counting bytes from the low end of a word needs a
// little-endian load; elsewhere only whole ASCII words are taken at once.
std::size_t asciiPrefix(const char* p, std::uint64_t& capitals) {
    const std::uint64_t word = load8(p);
    const std::uint64_t high = word & highBits;
    if (high == 0) {
        capitals = capitalBits(word);
        return 8;
    }
    if constexpr (std::endian::native == std::endian::little) {
        const auto count = static_cast<std::size_t>(std::countr_zero(high)) / 8;
        capitals = count == 0 ? 0 : capitalBits(word) & ((std::uint64_t{1} << (8 * count)) - 1);
        return count;
    }
    capitals = 0;
    return 0;
}

#if defined(__SSE2__)
// How many of the 16 bytes at `p`, which start on a code point, are whole code points of the
// two kinds that fill most histories: ASCII and U+4000..U+9FFF (leads E4..E9 with two tails) other
// than the hexagrams U+4DC0..U+4DFF (E4 B7 xx). All of those are simple; capitals among them go
// to `capitals`. Below the first byte that breaks the pattern every byte is accounted for, so
// the prefix ends at the last code-point start at or before it; `blockEnd` tells whether only
// the end of the block cut the prefix short.
std::size_t commonPrefix(const char* p, std::uint64_t& capitals, bool& blockEnd) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const auto mask = [](__m128i v) { return static_cast<unsigned>(_mm_movemask_epi8(v)); };
    const auto all = [](unsigned b) { return _mm_set1_epi8(static_cast<char>(b)); };
    const unsigned ascii = ~mask(bytes) & 0xFFFF;
    const unsigned tails = mask(_mm_cmplt_epi8(bytes, all(0xC0))); // 80..BF, signed
    const auto within = [&](unsigned low, unsigned high) {
        return mask(_mm_and_si128(_mm_cmpgt_epi8(bytes, all(low - 1)),
                                  _mm_cmplt_epi8(bytes, all(high + 1))));
    };
    const unsigned leads = within(0xE4, 0xE9);
    const auto equal = [&](unsigned b) { return mask(_mm_cmpeq_epi8(bytes, all(b))); };
    const unsigned hexagrams = equal(0xE4) << 1 & equal(0xB7);
    const unsigned owed = leads << 1 | leads << 2; // where the leads' tails must be, up to bit 17
    const unsigned broken =
        (~(ascii | tails | leads) & 0xFFFF) | (tails ^ owed) | hexagrams | 0x10000; // a stop at 16
    const auto first = std::countr_zero(broken);
    blockEnd = first == 16;
    const unsigned starts = ~owed & ((2u << first) - 1);
    const auto length = static_cast<unsigned>(std::bit_width(starts) - 1);
    capitals |= within('A', 'Z') & ((1u << length) - 1);
    return length;
}
#endif

// A stretch of simple code points starting at a given offset.
struct SimpleRun {
    std::size_t end;
    bool capitals; // holds an ASCII or Latin-1 capital
};

// The run of simple code points from `i`: it ends before the first code point that is not
// simple or is ill-formed, or at the first code-point start at or after `limit`. Common text
// goes sixteen bytes at a time, other ASCII eight; other two- and three-byte sequences are
// decoded here, with overlong forms and surrogates ending the run (U8_NEXT rejects them too).
SimpleRun simpleRun(std::string_view s, std::size_t i, std::size_t limit = none) {
    const char* p = s.data();
    const std::size_t n = s.size();
    std::uint64_t capitals = 0;
    while (i < n && i < limit) {
#if defined(__SSE2__)
        if (n - i >= 16) {
            bool blockEnd;
            i += commonPrefix(p + i, capitals, blockEnd);
            if (blockEnd)
                continue; // otherwise the code point at i is for the scalar steps below
        }
#endif
        const auto b = static_cast<unsigned char>(p[i]);
        if (b < 0x80) {
            if (n - i >= 8) {
                std::uint64_t found;
                const std::size_t ascii = asciiPrefix(p + i, found);
                capitals |= found;
                if (ascii != 0) {
                    i += ascii;
                    continue;
                }
            }
            capitals |= isAsciiCapital(b);
            ++i;
            continue;
        }
        char32_t c;
        std::size_t length;
        if (b >= 0xE0 && b <= 0xEF) {
            if (n - i < 3 || !isContinuation(static_cast<unsigned char>(p[i + 1])) ||
                !isContinuation(static_cast<unsigned char>(p[i + 2])))
                break;
            c = static_cast<char32_t>((b & 0x0F) << 12 | (p[i + 1] & 0x3F) << 6 |
                                      (p[i + 2] & 0x3F));
            if (c < 0x800)
                break;
            length = 3;
        } else if (b >= 0xC2 && b <= 0xDF) {
            if (n - i < 2 || !isContinuation(static_cast<unsigned char>(p[i + 1])))
                break;
            const auto tail = static_cast<unsigned char>(p[i + 1]);
            c = static_cast<char32_t>((b & 0x1F) << 6 | (tail & 0x3F));
            capitals |= b == 0xC3 && isLatin1CapitalTail(tail);
            length = 2;
        } else {
            break; // four-byte sequences hold no simple code point
        }
        if (!isSimple(c))
            break;
        i += length;
    }
    return {i, capitals != 0};
}

// Folds simple code points in place: ASCII and Latin-1 capitals become small letters; no
// other simple code point changes under full case folding. A Latin-1 capital is the tail byte
// after a C3 lead, so each byte is judged by itself and the byte before it, sixteen at a time.
// The byte before a block comes from the previous block's register, not from memory: a load
// across the previous store would wait for it.
void lowerSimple(char* p, std::size_t n) {
    const auto lowerByte = [p](std::size_t j) {
        const auto b = static_cast<unsigned char>(p[j]);
        if (isAsciiCapital(b) ||
            (j > 0 && static_cast<unsigned char>(p[j - 1]) == 0xC3 && isLatin1CapitalTail(b)))
            p[j] = static_cast<char>(b | 0x20);
    };
    std::size_t i = 0;
#if defined(__SSE2__)
    {
        const auto all = [](unsigned b) { return _mm_set1_epi8(static_cast<char>(b)); };
        __m128i previous = _mm_setzero_si128();
        for (; n - i >= 16; i += 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            const __m128i before =
                _mm_or_si128(_mm_slli_si128(bytes, 1), _mm_srli_si128(previous, 15));
            previous = bytes;
            const __m128i capital = _mm_and_si128(_mm_cmpgt_epi8(bytes, all('A' - 1)),
                                                  _mm_cmplt_epi8(bytes, all('Z' + 1)));
            // 80..9E as signed bytes, but not 97 (U+00D7 MULTIPLICATION SIGN).
            const __m128i latin = _mm_andnot_si128(
                _mm_cmpeq_epi8(bytes, all(0x97)),
                _mm_and_si128(_mm_cmpeq_epi8(before, all(0xC3)), _mm_cmplt_epi8(bytes, all(0x9F))));
            const __m128i bit = _mm_and_si128(_mm_or_si128(capital, latin), all(0x20));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), _mm_or_si128(bytes, bit));
        }
    }
#endif
    for (; i < n; ++i)
        lowerByte(i);
}

// The LF of every CR LF pair in `s[from, to)`, as an offset in the folded text that begins
// `shift` bytes before `s` does: the pair is one cluster (UAX #29, GB3) and no other two
// simple code points share one.
void addCrLf(std::string_view s, std::size_t from, std::size_t to, std::ptrdiff_t shift,
             std::vector<std::uint32_t>& inner) {
    const char* p = s.data();
    for (const void* hit; from + 1 < to && (hit = std::memchr(p + from, '\r', to - 1 - from));) {
        const auto at = static_cast<std::size_t>(static_cast<const char*>(hit) - p);
        if (p[at + 1] == '\n')
            inner.push_back(
                static_cast<std::uint32_t>(static_cast<std::ptrdiff_t>(at + 1) + shift));
        from = at + 1;
    }
}

// Where a piece handed to ICU ends, given that the code point at `j` is not simple: after a
// simple code point other than CR that is followed by at least `mergeGap` bytes of simple text,
// or by the end. Shorter simple runs stay inside the piece, so that text with frequent accents
// or emoji goes to ICU in long pieces rather than many short ones.
std::size_t pieceEnd(std::string_view s, std::size_t j) {
    const std::size_t n = s.size();
    while (j < n) {
        char32_t c = 0;
        const std::size_t length = decode(s, j, c);
        if (length == 0) {
            ++j; // an ill-formed byte; the ICU side reads it as U+FFFD
            continue;
        }
        j += length;
        if (!isSimple(c) || c == U'\r')
            continue;
        if (j == n)
            return j;
        const std::size_t next = simpleRun(s, j, j + mergeGap).end;
        if (next == n || next - j >= mergeGap)
            return j;
        j = next;
    }
    return n;
}

// Mixed text: simple runs are copied (lowered), everything else goes through ICU in pieces
// cut where neither normalisation nor cluster breaking can look across. A piece starts with
// the simple code point before it (a combining mark may compose with or attach to it; a CR LF
// pair goes whole) and ends after a simple code point other than CR that is followed by
// another simple one (or by the end): simple code points never compose with what precedes
// them, are neither Extend nor Prepend, and so always leave a boundary between two of them,
// CR LF apart. Lowering keeps every simple code point's length, so a run's folded form sits at
// a fixed shift from its input.
SearchText foldMixed(std::string_view s, SimpleRun run) {
    std::string out;
    out.reserve(s.size());
    std::vector<std::uint32_t> inner;
    const std::size_t n = s.size();
    std::size_t i = 0;
    for (;;) {
        const std::size_t outStart = out.size();
        out.append(s.substr(i, run.end - i));
        if (run.capitals)
            lowerSimple(out.data() + outStart, run.end - i);
        const auto shift = static_cast<std::ptrdiff_t>(outStart) - static_cast<std::ptrdiff_t>(i);
        addCrLf(s, i, run.end, shift, inner);
        if (run.end == n)
            break;

        std::size_t start = run.end;
        if (start > i) {
            do
                --start;
            while (isContinuation(static_cast<unsigned char>(s[start])));
            if (s[start] == '\n' && start > i && s[start - 1] == '\r')
                --start;
        }
        const auto cut = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(start) + shift);
        out.resize(cut);
        while (!inner.empty() && inner.back() >= cut)
            inner.pop_back();

        const std::size_t end = pieceEnd(s, run.end);
        foldWithIcu(decodeUtf8Lossy(s.substr(start, end - start)), out, inner);
        if (end == n)
            break;
        i = end;
        run = simpleRun(s, i);
    }
    return {Bytes(std::move(out)), std::move(inner)};
}

std::vector<std::uint32_t> crlfStarts(std::string_view s) {
    std::vector<std::uint32_t> inner;
    addCrLf(s, 0, s.size(), 0, inner);
    return inner;
}

std::string lowered(std::string_view s) {
    std::string out(s);
    lowerSimple(out.data(), out.size());
    return out;
}

} // namespace

bool isSimpleForSearch(char32_t c) { return isSimple(c); }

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
    const SimpleRun run = simpleRun(s, 0);
    if (run.end != s.size())
        return foldMixed(s, run);
    return {run.capitals ? Bytes(lowered(s)) : utf8, crlfStarts(s)};
}

SearchText foldForSearch(std::string_view utf8) {
    const SimpleRun run = simpleRun(utf8, 0);
    if (run.end != utf8.size())
        return foldMixed(utf8, run);
    return {Bytes(lowered(utf8)), crlfStarts(utf8)};
}

SearchText foldForSearchWithIcu(std::string_view utf8) {
    std::string out;
    std::vector<std::uint32_t> inner;
    foldWithIcu(decodeUtf8Lossy(utf8), out, inner);
    return {Bytes(std::move(out)), std::move(inner)};
}

} // namespace pocket
