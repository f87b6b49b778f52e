#include "ModelHarness.h"

#include "model/SearchIndex.h"
#include "model/SearchText.h"

#include <gtest/gtest.h>
#include <random>
#include <unicode/brkiter.h>
#include <unicode/casemap.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>

namespace pocket::test {
namespace {

struct Searching : ModelHarness {
    std::unique_ptr<PocketModel> model = start(true);

    // Entries given newest first; answers the texts `filtered` lets through, in order.
    std::vector<std::string> find(const std::string& query, bool onlyPinned = false) {
        model->setQuery(query);
        model->setOnlyPinned(onlyPinned);
        std::vector<std::string> found;
        for (const PocketEntry& e : model->filtered())
            found.push_back(e.kind == PocketEntry::Kind::image ? "[image]" : e.text());
        return found;
    }
};

using Texts = std::vector<std::string>;

TEST(ModelSearch, ContainmentRules) {
    Searching s;
    const std::string longText = "q\u0301 " + std::string(400, '-') + " q!";
    History entries = {
        s.entry("xabcx", 1), s.entry("Straße", 2), s.entry("cafe\u0301", 3), // e + combining acute
        s.entry("café", 4),                                                  // precomposed
        s.entry("q\u0301", 5), // no precomposed form exists
        s.entry("Ａ full width", 6), s.entry("plain A", 7),
        s.entry("two words", 8, false, "Text Editor"), s.entry("无空格", 9, false, "终端"),
        s.entry("这是图片说明", 10), s.entry("crlf\r\nend", 11),
        PocketEntry(PocketEntry::Kind::image, Bytes(std::string("png bytes")), s.clock.now() - 12,
                    "看图"),
        // Long enough for the memmem path: the first hit ends inside a character.
        s.entry(longText, 13), s.entry(std::string(400, '-') + " q\u0301 only part", 14),
        s.entry("Maß", 15),    // ß folds to ss
        s.entry("ﬁne", 16),    // the ligature folds to fi
        s.entry("\u1fb3", 17), // ᾳ folds to αι
    };
    s.model->setEntries(entries);

    struct Case {
        const char* query;
        Texts expected;
    } cases[] = {
        {"ABC", {"xabcx"}},
        {"STRASSE", {"Straße"}},
        {"straße", {"Straße"}},
        {"é", {"cafe\u0301", "café"}},
        {"e\u0301", {"cafe\u0301", "café"}},
        {"cafe", {}},              // the e is only part of a character in both
        {"q", {longText}},         // q + U+0301 is one character; the later q is whole
        {"Ａ", {"Ａ full width"}}, // width matters
        {"a full", {}},
        {"ａ", {"Ａ full width"}}, // case folding of the full-width letter only
        {" ",
         {"Ａ full width", "plain A", "two words", longText,
          std::string(400, '-') + " q\u0301 only part"}}, // "Text Editor" too, but same entry
        {"text edit", {"two words"}},                     // source match
        {"终端", {"无空格"}},
        {"图片", {"这是图片说明", "[image]"}},
        {"\r", {}}, // half of a CR LF character
        {"\n", {}},
        {"\r\n", {"crlf\r\nend"}},
        {"none of these", {}},
        {"-e", {}},
        {"MASS", {"Maß"}},
        {"mas", {}}, // ends inside ß
        {"fi", {"ﬁne"}},
        {"ine", {}},                                                   // begins inside the ligature
        {"f", {"cafe\u0301", "café", "Ａ full width", "crlf\r\nend"}}, // not the ligature
        {"\u03b1\u03b9", {"\u1fb3"}},
        {"\u03b1", {}},
        {"\u03b9", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(s.find(c.query), c.expected);
    }
}

TEST(ModelSearch, OrderAndFavourites) {
    Searching s;
    PocketEntry a = s.entry("a same date", 5);
    PocketEntry b = s.entry("b same date", 5);
    PocketEntry pinnedOld = s.entry("pinned old", 50, true);
    PocketEntry pinnedNew = s.entry("pinned new", 10, true);
    PocketEntry newest = s.entry("newest", 1);
    s.model->setEntries({a, pinnedOld, b, newest, pinnedNew});

    EXPECT_EQ(s.find(""),
              (Texts{"pinned new", "pinned old", "newest", "a same date", "b same date"}));
    EXPECT_EQ(s.find("", true), (Texts{"pinned new", "pinned old"}));
    EXPECT_EQ(s.find("same"), (Texts{"a same date", "b same date"}));
    EXPECT_EQ(s.find("same", true), Texts{});

    s.model->setEntries({a, b});
    EXPECT_EQ(s.find("", true), Texts{});
}

TEST(ModelSearch, SelectedIgnoresTheFilterButNotRemoval) {
    Searching s;
    PocketEntry kept = s.entry("kept", 1);
    PocketEntry chosen = s.entry("chosen", 2);
    s.model->setEntries({kept, chosen});
    EXPECT_FALSE(s.model->selected());
    s.model->setSelectedID(chosen.id);
    s.model->setQuery("kept");
    s.model->setOnlyPinned(true);
    ASSERT_TRUE(s.model->selected());
    EXPECT_EQ(s.model->selected()->id, chosen.id);

    s.model->setEntries({kept});
    EXPECT_EQ(s.model->selectedID(), chosen.id);
    EXPECT_FALSE(s.model->selected());
}

// With no search waiting, new texts are folded later; a search meanwhile still sees them, and
// so does one typed before texts arrive.
TEST(ModelSearch, TextsFoldedLaterAreFoundAtOnce) {
    Searching s;
    const auto text = [&](const char* t) {
        return PocketEntry(PocketEntry::Kind::text, Bytes(std::string(t)), s.clock.now() - 1,
                           "App");
    };
    s.model->setEntries({text("Straße one"), text("CAFÉ two")});
    EXPECT_EQ(s.find("strasse"), Texts({"Straße one"}));
    s.model->setEntries({text("Straße one"), text("CAFÉ two"), text("Café three")});
    EXPECT_EQ(s.find("café"), Texts({"CAFÉ two", "Café three"}));
    s.model->setQuery("");
    s.model->setEntries({text("ÉCOLE"), text("Straße one")});
    s.scheduler.advance(std::chrono::seconds(1)); // the later folding runs
    EXPECT_EQ(s.find("école"), Texts({"ÉCOLE"}));
}

// Folding later gives the same texts, each folded once.
TEST(SearchIndexTest, FoldsLaterOnFirstUseOrWhenAsked) {
    const History entries = {
        PocketEntry(PocketEntry::Kind::text, Bytes(std::string("Hello")), 1, "App"),
        PocketEntry(PocketEntry::Kind::text, Bytes(std::string("ÀB")), 2, "App"),
        PocketEntry(PocketEntry::Kind::image, Bytes(std::string("png")), 3, "App")};
    SearchIndex index;
    index.sync(entries, SearchIndex::Fold::later);
    EXPECT_TRUE(index.pending());
    EXPECT_EQ(index.text(1), foldForSearch(std::string_view("ÀB")));
    const SearchText* first = &index.text(1);
    index.foldPending();
    EXPECT_FALSE(index.pending());
    EXPECT_EQ(&index.text(1), first);
    EXPECT_TRUE(index.matches(0, "hello"));
    EXPECT_TRUE(index.matches(2, foldForSearch(std::string_view("图片")).bytes.view()));
    index.sync(entries, SearchIndex::Fold::later);
    EXPECT_FALSE(index.pending()) << "known entries keep their folded form";
    EXPECT_EQ(&index.text(1), first);
}

// Entries are folded when they enter the history, never again while they stay in it.
TEST(SearchIndexTest, FoldsAnEntryOnlyOnce) {
    History entries = {PocketEntry(PocketEntry::Kind::text, Bytes(std::string("Hello")), 1, "App")};
    SearchIndex index;
    index.sync(entries);
    const SearchText* first = &index.text(0);
    const SearchText* source = &index.source(0);
    EXPECT_TRUE(index.matches(0, "hello"));

    History copied = entries; // same content storage
    copied.insert(copied.begin(),
                  PocketEntry(PocketEntry::Kind::text, Bytes(std::string("New")), 2, "App"));
    index.sync(copied);
    EXPECT_EQ(&index.text(1), first);
    EXPECT_EQ(&index.source(0), source);

    copied[1].content = Bytes(std::string("Changed")); // same id, new content
    index.sync(copied);
    EXPECT_TRUE(index.matches(1, "changed"));
    EXPECT_FALSE(index.matches(1, "hello"));
}

std::vector<std::uint32_t> boundaries(const SearchText& t) {
    std::vector<std::uint32_t> out;
    for (std::size_t i = 0; i <= t.bytes.size(); ++i)
        if (t.isBoundary(i))
            out.push_back(static_cast<std::uint32_t>(i));
    return out;
}

// A second reference, built another way: each character (cluster) of the original text folded
// on its own through ICU's UTF-16 interfaces; the folded text is their concatenation and its
// boundaries are the seams between them.
std::pair<std::string, std::vector<std::uint32_t>>
foldedCharacterByCharacter(const std::string& text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    const icu::UnicodeString original = icu::UnicodeString::fromUTF8(decodeUtf8Lossy(text));
    std::unique_ptr<icu::BreakIterator> breaks(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    EXPECT_TRUE(U_SUCCESS(status));
    breaks->setText(original);
    std::string folded;
    std::vector<std::uint32_t> seams = {0};
    for (std::int32_t from = breaks->first(), to = breaks->next(); to != icu::BreakIterator::DONE;
         from = to, to = breaks->next()) {
        icu::UnicodeString character =
            nfd->normalize(original.tempSubStringBetween(from, to), status);
        character.foldCase();
        nfc->normalize(character, status).toUTF8String(folded);
        seams.push_back(static_cast<std::uint32_t>(folded.size()));
    }
    EXPECT_TRUE(U_SUCCESS(status));
    return {folded, seams};
}

void expectAgreement(const std::string& text) {
    const SearchText fast = foldForSearch(Bytes(text));
    const SearchText reference = foldForSearchWithIcu(text);
    ASSERT_EQ(fast.bytes.str(), reference.bytes.str()) << testing::PrintToString(text);
    ASSERT_EQ(boundaries(fast), boundaries(reference)) << testing::PrintToString(text);
    const auto [byCharacter, seams] = foldedCharacterByCharacter(text);
    ASSERT_EQ(fast.bytes.str(), byCharacter) << testing::PrintToString(text);
    ASSERT_EQ(boundaries(fast), seams) << testing::PrintToString(text);
    ASSERT_EQ(foldForSearch(std::string_view(text)), reference) << testing::PrintToString(text);
}

TEST(SearchTextTest, FastPathAgreesWithIcu) {
    const char* samples[] = {
        "",
        "Plain ASCII, MIXED case 123",
        "a\r\nb\rc\nd\r\r\n",
        "中文文本，全角标点：（测试）。",
        "カタカナとひらがな",
        "が vs か\u3099",
        "Ａｂｃ",
        "Straße İstanbul ǅ",
        "e\u0301\u0301x",
        "\xe2\x80\x8d",
        "👍🏽 family 👨‍👩‍👧",
        "🇨🇳🇺🇸x",
        "\u0600123",
        "a\u0600b",
        "\u1100\u1161\u11a8 한국어",
        "bad \xff bytes \xc3",
        "\xed\xa0\x80 surrogate",
        "x\r\n\u0301",
        "\r\u0301",
        "A\u0301 Å",
        "ΣΑΣ ς",
        "ﬁ ligature",
        "ﬆ ß \u1fb3 \u0390\u11a8 \u0390\u11a8A",
        "\u00b7\u2014\u2026",
        "ÀÉÎÕÜ àéîõü ×÷ ß Ÿÿ",
        "Été à Noël, où l'on mange des crêpes; ÇA VA? Ǆ ǅ ǆ",
        "É\u0301 é\u0323 e\u0323\u0301",
        // Word-at-a-time ASCII: capitals and their neighbours at every position of a word,
        // capitals right after multi-byte code points, CR LF across word edges.
        "@ABCDEFGHIJKLMNOPQRSTUVWXYZ[`abcdefghijklmnopqrstuvwxyz{",
        "中ABCDEFGH中IJKLMNOP中Q",
        "ÀÁÂÃÄÅÆÇÈÉÊËÌÍÎÏÐÑÒÓÔÕÖ×ØÙÚÛÜÝÞ",
        "1234567\r\n89abcdef\r\n",
        "123456\r\r\n\n",
        // Ill-formed and edge sequences that must end a simple run.
        "ab\xc0\xaf",
        "\xc1\xbf",
        "x\xe0\x80\x80y",
        "\xe0\x83\x80 \xe0\x83\xa9",
        "\xe0\x9f\xbf",
        "中\xe4\xb8",
        "中\xe4",
        "\xf0\x9f",
        "\x80\xbf lone continuations",
        "\xf8\x88\x80\x80\x80",
        // The edges of the simple ranges.
        "\u3400\u4dbf\u4dc0\u4dff\u4e00\u9fff\ua000",
        "\u3040\u3041\u3096\u3097\u30a0\u30a1\u30fc\u30fd",
        "\u3003\u3004\u3007\u3008\u3011\u3012",
        "\uff00\uff01\uff20\uff21\uff3a\uff3b\uff5e\uff5f",
        "\u00bf\u00c0\u00d7\u00de\u00df\u00ff\u0100",
        "\u2013\u2014\u2017\u201a\u2026\u2027",
    };
    for (const char* s : samples)
        expectAgreement(s);

    // Random mixes of simple and tricky code points; the long run lets pieces be cut apart.
    // Simple runs just short of, and just long enough for, a piece to end before them.
    const std::string nearGap(63, 'y'), atGap = "中" + std::string(61, 'Q'), longRun(70, 'x');
    const char* pieces[] = {"a",
                            "Z",
                            " ",
                            "\r",
                            "\n",
                            "\t",
                            "中",
                            "国",
                            "。",
                            "ひ",
                            "カ",
                            "\u3099",
                            "\u0301",
                            "\u0600",
                            "\u200d",
                            "👍",
                            "🏽",
                            "🇨",
                            "ß",
                            "İ",
                            "Ａ",
                            "\xff",
                            "\xe2\x82",
                            "\u1100",
                            "\u1161",
                            "\u11a8",
                            "é",
                            "\u0345",
                            "ΐ",
                            "É",
                            "Ö",
                            "×",
                            "\u0323",
                            "ſ",
                            "\r\n",
                            "ABCDEFGHIJ",
                            "\xe0\x80\x80",
                            "\xc0\x80",
                            "\u4dc0",
                            "\u9fff",
                            "\ufffd",
                            nearGap.c_str(),
                            atGap.c_str(),
                            longRun.c_str()};
    std::mt19937 random(20261220);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1), length(1, 24);
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        for (std::size_t i = length(random); i > 0; --i)
            text += pieces[pick(random)];
        expectAgreement(text);
    }
    // Code points of other kinds amid common text, at every offset of a 16-byte block.
    for (const char* odd : {"\u1e00", "\u2160", "\u3099", "\ua640", "\uac00\u11a8", "\uff21",
                            "\u4dc0", "\U0001F44D", "É", "Ö×ÞÿA", "\xe5\xad", "\r\n"})
        for (std::size_t shift = 0; shift < 16; ++shift)
            expectAgreement(std::string(shift, 'a') + "中文中文中文" + odd + "中文Ab中文中文中文");
    // Long texts that are mostly simple, with the odd tricky piece: many runs and pieces in one.
    std::uniform_int_distribution<int> tricky(0, 9);
    for (int round = 0; round < 200; ++round) {
        std::string text;
        for (int i = 0; i < 60; ++i)
            text += tricky(random) == 0 ? pieces[pick(random)] : pieces[pick(random) % 12];
        expectAgreement(text);
    }
}

// Folding hands back the entry's own storage when it changes nothing, and a copy otherwise.
TEST(SearchTextTest, SharesUnchangedText) {
    const struct {
        const char* text;
        bool shared;
    } cases[] = {
        {"plain 中文，カナ\r\n", true},
        {"café ÿ", true},
        {"", true},
        {"Plain", false},
        {"cafÉ", false},
        {"e\u0301", false},
        {"bad \xff", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Bytes text{std::string(c.text)};
        const SearchText folded = foldForSearch(text);
        EXPECT_EQ(folded.bytes.storageId() == text.storageId(), c.shared);
        EXPECT_EQ(folded, foldForSearchWithIcu(c.text));
    }
}

// What makes the fast path exact: every simple code point comes out of NFD, full case folding
// and NFC as itself (ASCII and Latin-1 capitals as their small letters), never interacts with
// what precedes it in normalisation, and is an ordinary cluster base that always breaks from
// its neighbours.
TEST(SearchTextTest, SimpleCodePointsNeedNoIcu) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    ASSERT_TRUE(U_SUCCESS(status));
    int simple = 0;
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        if (!isSimpleForSearch(c))
            continue;
        ++simple;
        SCOPED_TRACE(testing::Message() << std::hex << static_cast<std::uint32_t>(c));
        const auto u = static_cast<UChar32>(c);
        const bool capital = (c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7);
        const icu::UnicodeString expected(static_cast<UChar32>(capital ? c + 0x20 : c));
        icu::UnicodeString folded = nfd->normalize(icu::UnicodeString(u), status);
        folded.foldCase();
        folded = nfc->normalize(folded, status);
        ASSERT_TRUE(U_SUCCESS(status));
        ASSERT_EQ(folded, expected);
        ASSERT_TRUE(nfc->hasBoundaryBefore(u));
        ASSERT_TRUE(nfd->hasBoundaryBefore(u));
        ASSERT_EQ(u_getCombiningClass(u), 0);
        const auto gcb = u_getIntPropertyValue(u, UCHAR_GRAPHEME_CLUSTER_BREAK);
        ASSERT_TRUE(gcb == U_GCB_OTHER || gcb == U_GCB_CONTROL || gcb == U_GCB_CR ||
                    gcb == U_GCB_LF);
        ASSERT_FALSE(u_hasBinaryProperty(u, UCHAR_EXTENDED_PICTOGRAPHIC));
        ASSERT_FALSE(u_hasBinaryProperty(u, UCHAR_REGIONAL_INDICATOR));
    }
    EXPECT_GT(simple, 20000);
}

} // namespace
} // namespace pocket::test
