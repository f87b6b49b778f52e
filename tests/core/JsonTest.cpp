/*
 * Holds the JSON reader and writer for histories and preferences to their format from both sides.
 * Documents are assembled as raw text from valid members, with one part altered, dropped or added,
 * and are then decoded or must be refused with one fixed message per document type. The writer is
 * compared with exact expected text, and its output is fed back to the reader to show that nothing
 * is lost. Histories are also read in place from a padded buffer and written in pieces, and both
 * routes must agree with the plain ones.
 */
#include "core/PocketJson.h"

#include "core/ToolError.h"

#include <gtest/gtest.h>

#include <simdjson.h>

namespace pocket {
namespace {

using Kind = PocketEntry::Kind;

// Upper case, because the tests compare it with Uuid::toString, which writes upper case whatever
// the document held.
const char* const kId = "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D";

// Both parts go in without escaping, so the value must already be JSON: a string brings its own
// quotes, as in member("kind", "\"text\""). That also lets a test insert broken values.
std::string member(const std::string& key, const std::string& value) {
    return "\"" + key + "\":" + value;
}

// One entry object built from its members, so each test can drop or alter one.
std::string object(const std::vector<std::string>& members) {
    std::string out = "{";
    // The comma precedes every member but the first, so an empty list gives "{}" and no trailing
    // comma can arise.
    for (std::size_t i = 0; i < members.size(); ++i)
        out += (i ? "," : "") + members[i];
    return out + "}";
}

// The tests pick members by position: 0 id, 1 kind, 2 content, 3 date, 4 source, 5 pinned.
// Reordering them would make the refusal cases alter the wrong member. The content "aGk=" is
// Base64 for "hi".
std::vector<std::string> validMembers() {
    return {member("id", std::string("\"") + kId + "\""),
            member("kind", "\"text\""),
            member("content", "\"aGk=\""),
            member("date", "12.5"),
            member("source", "\"编辑器\""),
            member("pinned", "false")};
}

// A one-entry document whose entry also holds the member "x" with `value`.
std::string withIgnored(const std::string& value) {
    std::vector<std::string> members = validMembers();
    members.push_back(member("x", value));
    return "[" + object(members) + "]";
}

TEST(HistoryJson, ReadsDocumentsAsOtherWritersProduceThem) {
    struct Case {
        const char* name;
        std::string document;
        std::string content;
        Timestamp date;
        bool pinned;
    };
    // Documents that begin with a brace are single entries, which the loop below wraps in an
    // array. In the solidus case, "+\/8=" is unescaped to "+/8=" before Base64 decoding; the
    // values 62, 63 and 60 then give the bytes FB FF. The numbers beyond every range sit in
    // members the reader ignores, so they need only be well formed and are not converted.
    const Case cases[] = {
        {"reordered members and white space",
         "[\n  { \"pinned\" : true, \"source\": \"s\", \"date\": 1.25, \"content\": \"aGk=\", "
         "\"kind\": \"image\", \"id\": \"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d\" }\n]\n",
         "hi", 1.25, true},
        {"unknown members of every type",
         "[{\"x\":{\"deep\":[1,{\"y\":null}]},\"id\":\"" + std::string(kId) +
             "\",\"kind\":\"text\",\"content\":\"aGk=\",\"date\":3,\"source\":\"s\",\"pinned\":"
             "false,\"z\":\"\\u0000\"}]",
         "hi", 3, false},
        {"escaped solidus inside Base64",
         object({member("id", std::string("\"") + kId + "\""), member("kind", "\"text\""),
                 member("content", "\"+\\/8=\""), member("date", "-1e3"), member("source", "\"s\""),
                 member("pinned", "true")}),
         "\xFB\xFF", -1000, true},
        {"escaped key names and values",
         "[{\"\\u0069d\":\"" + std::string(kId) +
             "\",\"k\\u0069nd\":\"t\\u0065xt\",\"content\":\"aGk=\","
             "\"date\":0.1,\"source\":\"a\\\"b\",\"pinn\\u0065d\":false}]",
         "hi", 0.1, false},
        {"byte order mark", "\xEF\xBB\xBF[" + object(validMembers()) + "]", "hi", 12.5, false},
        {"ignored numbers beyond every range",
         object({member("big", "123456789012345678901234567890"),
                 member("x", "[1e400,-1E+400,0.5e-999]"), validMembers()[0], validMembers()[1],
                 validMembers()[2], validMembers()[3], validMembers()[4], validMembers()[5],
                 member("y", "{\"z\": -0.0e0 }")}),
         "hi", 12.5, false},
    };
    for (const auto& c : cases) {
        std::string document = c.document;
        if (document.front() == '{')
            document = "[" + document + "]";
        // Declared outside the assertion because ASSERT_NO_THROW runs its statement in a scope of
        // its own.
        History history;
        ASSERT_NO_THROW(history = json::decodeHistory(document)) << c.name;
        ASSERT_EQ(history.size(), 1u) << c.name;
        EXPECT_EQ(history[0].id.toString(), kId) << c.name;
        EXPECT_EQ(history[0].content.str(), c.content) << c.name;
        // Compared exactly, without a tolerance: the reader must arrive at the same double as the
        // compiler does for the literal, 0.1 included.
        EXPECT_EQ(history[0].date, c.date) << c.name;
        EXPECT_EQ(history[0].pinned, c.pinned) << c.name;
    }
    // Read in place from a buffer with room after the text, as the vault does.
    std::string inPlace = cases[4].document;
    // simdjson may read up to SIMDJSON_PADDING bytes past the end of the text, so the room must be
    // reserved before the call, and the capacity passed tells the reader how much there is. This
    // document starts with a byte order mark, so the in-place route has to skip that too.
    inPlace.reserve(inPlace.size() + simdjson::SIMDJSON_PADDING);
    EXPECT_EQ(json::decodeHistory(inPlace, inPlace.capacity()).size(), 1u);
    const History escaped = json::decodeHistory(cases[3].document);
    EXPECT_EQ(escaped[0].source, "a\"b");
    EXPECT_EQ(json::decodeHistory(cases[0].document)[0].kind, Kind::image);
}

TEST(HistoryJson, RefusesUnreadableEntriesAndDocuments) {
    // Each document has one thing wrong, and the name says what. Members the reader does not know
    // are skipped but still have to be valid JSON, hence the refusals of "tru", "01" and "1e". The
    // member sourceBundle may be absent, as it is from validMembers, but when present it must be a
    // string and appear once. A single bad entry refuses the whole history rather than being
    // dropped.
    std::vector<std::pair<std::string, std::string>> cases = {
        {"not an array", "{}"},
        {"trailing content", "[] []"},
        {"trailing garbage", "[]x"},
        {"unterminated", "[" + object(validMembers())},
        {"element not an object", "[1]"},
        {"empty text", ""},
        {"kind file", "[" +
                          object({validMembers()[0], member("kind", "\"file\""), validMembers()[2],
                                  validMembers()[3], validMembers()[4], validMembers()[5]}) +
                          "]"},
        {"kind in upper case",
         "[" +
             object({validMembers()[0], member("kind", "\"TEXT\""), validMembers()[2],
                     validMembers()[3], validMembers()[4], validMembers()[5]}) +
             "]"},
        {"id not a UUID",
         "[" +
             object({member("id", "\"not-a-uuid\""), validMembers()[1], validMembers()[2],
                     validMembers()[3], validMembers()[4], validMembers()[5]}) +
             "]"},
        {"content not Base64",
         "[" +
             object({validMembers()[0], validMembers()[1], member("content", "\"aGk\""),
                     validMembers()[3], validMembers()[4], validMembers()[5]}) +
             "]"},
        {"date as string",
         "[" +
             object({validMembers()[0], validMembers()[1], validMembers()[2],
                     member("date", "\"12.5\""), validMembers()[4], validMembers()[5]}) +
             "]"},
        {"pinned as number",
         "[" +
             object({validMembers()[0], validMembers()[1], validMembers()[2], validMembers()[3],
                     validMembers()[4], member("pinned", "0")}) +
             "]"},
        {"source null",
         "[" +
             object({validMembers()[0], validMembers()[1], validMembers()[2], validMembers()[3],
                     member("source", "null"), validMembers()[5]}) +
             "]"},
        {"content as array",
         "[" +
             object({validMembers()[0], validMembers()[1], member("content", "[]"),
                     validMembers()[3], validMembers()[4], validMembers()[5]}) +
             "]"},
        {"duplicate key",
         "[" +
             object({validMembers()[0], validMembers()[1], validMembers()[2], validMembers()[3],
                     validMembers()[4], validMembers()[5], member("pinned", "true")}) +
             "]"},
        {"trailing comma", "[" + object(validMembers()) + ",]"},
        {"missing comma between entries",
         "[" + object(validMembers()) + " " + object(validMembers()) + "]"},
        {"single quotes", "['x']"},
        {"unknown member with a broken array",
         "[" +
             object({validMembers()[0], validMembers()[1], validMembers()[2], validMembers()[3],
                     validMembers()[4], validMembers()[5], member("x", "[1,2,}")}) +
             "]"},
        {"unknown member with a broken literal",
         "[" +
             object({member("x", "tru"), validMembers()[0], validMembers()[1], validMembers()[2],
                     validMembers()[3], validMembers()[4], validMembers()[5]}) +
             "]"},
        {"unknown member with a leading zero",
         "[" +
             object({member("x", "01"), validMembers()[0], validMembers()[1], validMembers()[2],
                     validMembers()[3], validMembers()[4], validMembers()[5]}) +
             "]"},
        {"unknown member with a bad escape",
         "[" +
             object({member("x", "\"\\q\""), validMembers()[0], validMembers()[1],
                     validMembers()[2], validMembers()[3], validMembers()[4], validMembers()[5]}) +
             "]"},
        {"unknown member with a bare exponent", withIgnored("1e")},
        {"unknown member with a bare fraction", withIgnored("[-1.]")},
        {"two byte order marks", "\xEF\xBB\xBF\xEF\xBB\xBF[]"},
        {"byte order mark after white space", " \xEF\xBB\xBF[]"},
        {"source ID not a string",
         "[" +
             object({validMembers()[0], validMembers()[1], validMembers()[2], validMembers()[3],
                     validMembers()[4], validMembers()[5], member("sourceBundle", "1")}) +
             "]"},
        {"source ID twice",
         "[" +
             object({validMembers()[0], validMembers()[1], validMembers()[2], validMembers()[3],
                     validMembers()[4], validMembers()[5], member("sourceBundle", "\"a\""),
                     member("sourceBundle", "\"b\"")}) +
             "]"},
        {"one bad entry among good ones",
         "[" + object(validMembers()) + "," + object({validMembers()[0]}) + "]"},
    };
    // Removes each of the six members in turn, since none of them has a default when it is absent.
    for (std::size_t missing = 0; missing < 6; ++missing) {
        auto members = validMembers();
        members.erase(members.begin() + static_cast<std::ptrdiff_t>(missing));
        cases.emplace_back("missing member " + std::to_string(missing),
                           "[" + object(members) + "]");
    }
    for (const auto& [name, document] : cases) {
        // The error must be a PlatformError with this one text whatever the cause, be it syntax, a
        // wrong type or bad Base64. An exception of another type passes this catch and fails the
        // test.
        try {
            json::decodeHistory(document);
            ADD_FAILURE() << "accepted: " << name;
        } catch (const PlatformError& error) {
            EXPECT_STREQ(error.what(), "历史数据格式无法读取。") << name;
        }
    }
}

TEST(HistoryJson, WritesCompactCanonicalJson) {
    // A fixed ID makes the whole output predictable. It is parsed from lower case and is expected
    // in upper case below.
    const Uuid id = *Uuid::parse("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");
    const History history{
        PocketEntry(Kind::text, Bytes(std::string("hi")), 0.1, "a\"b\\c\x01\n中", true, id),
        PocketEntry(Kind::image, Bytes(), 700000000.0, "", false, id)};
    EXPECT_EQ(
        json::encodeHistory(history),
        "[{\"id\":\"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D\",\"kind\":\"text\",\"content\":\"aGk=\","
        "\"date\":0.1,\"source\":\"a\\\"b\\\\c\\u0001\\u000a中\",\"pinned\":true},"
        "{\"id\":\"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D\",\"kind\":\"image\",\"content\":\"\","
        "\"date\":7e+08,\"source\":\"\",\"pinned\":false}]");
    EXPECT_EQ(json::encodeHistory({}), "[]");
}

TEST(HistoryJson, RoundTripsEveryFieldExactly) {
    // Holds each byte value once, including zero and bytes that are not valid UTF-8, which survive
    // because content travels as Base64.
    std::string binary;
    for (int i = 0; i < 256; ++i)
        binary.push_back(static_cast<char>(i));
    // The dates are hard to write in decimal: more digits than a double holds, a third, negative
    // zero and the smallest positive double, 5e-324.
    const History history{
        PocketEntry(Kind::text, Bytes(std::string("第一行\n\t\"引号\"")), 788'918'400.123456789,
                    "终端", true),
        PocketEntry(Kind::image, Bytes(binary), 1.0 / 3.0, "\x7F control \x1F", false),
        PocketEntry(Kind::text, Bytes(), -0.0, "", false),
        PocketEntry(Kind::text, Bytes(std::string("x")), 5e-324, "", false),
    };
    // Only the first two entries get a sourceBundle, so one document covers the member both
    // present and absent. The second value needs escaping.
    History withIds = history;
    withIds[0].sourceBundle = "org.gnome.Terminal";
    withIds[1].sourceBundle = "a\"b\\<中>";
    const History read = json::decodeHistory(json::encodeHistory(withIds));
    EXPECT_EQ(read, withIds);
    // Also through the in-place path the vault uses.
    std::string text = json::encodeHistory(history);
    // Reserving may move the text, so capacity is asked for only afterwards, in the call itself.
    text.reserve(text.size() + simdjson::SIMDJSON_PADDING);
    EXPECT_EQ(json::decodeHistory(text, text.capacity()), history);
}

TEST(HistoryJson, PiecewiseEncodingMatchesTheWholeText) {
    // 3001 is one more than a multiple of three, so the Base64 ends in "==". A split that encoded
    // groups of other than three bytes would put padding in the middle and show up against the
    // whole text.
    std::string image(3 * 1000 + 1, '\0');
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<char>(i * 31);
    // The 500 control characters grow to six characters each, making an escaped source of over
    // 3000 characters, so pieces can end within a long source as well as within content. The final
    // \xFF must be replaced in the same way on both routes.
    const History history{
        PocketEntry(Kind::image, Bytes(image), 1.5, "画图", true),
        PocketEntry(Kind::text, Bytes(std::string(1000, 'a')), 2.5,
                    std::string(500, '\x01') + "\"名\"\xFF"),
        PocketEntry(Kind::text, Bytes(), 3.5, ""),
        PocketEntry(Kind::text, Bytes(std::string("xy")), 4.5, "s"),
    };
    const std::string whole = json::encodeHistory(history);
    // The sizes run from 0, through ones smaller than a Base64 group, to one far larger than the
    // text.
    for (std::size_t pieceBytes : {0, 1, 7, 64, 1000, 4096, 1 << 20}) {
        std::string joined;
        std::size_t pieces = 0;
        // The callback gets the encoder's own buffer and may change it, so it has to copy the
        // piece first. Overwriting it afterwards shows that the encoder does not depend on the old
        // characters once the callback returns.
        json::encodeHistoryInPieces(history, pieceBytes, [&](std::string& piece) {
            joined += piece;
            ++pieces;
            std::fill(piece.begin(), piece.end(), '#'); // as an in-place cipher would
        });
        EXPECT_EQ(joined, whole) << pieceBytes;
        // Joining correctly would also succeed with one huge piece, so this bounds the average
        // piece below pieceBytes + 4096. The text is about 8800 bytes: at 64 the division gives 2,
        // so at least 3 pieces are needed. Size 0 and sizes beyond the text are exempt.
        if (pieceBytes > 0 && pieceBytes < whole.size())
            EXPECT_GT(pieces, whole.size() / (pieceBytes + 4096)) << pieceBytes;
    }
    std::string empty;
    // With no entries the callback must still run, or the brackets of the empty array would be
    // missing.
    json::encodeHistoryInPieces({}, 64, [&](std::string& piece) { empty += piece; });
    EXPECT_EQ(empty, "[]");
}

TEST(HistoryJson, WritesIllFormedUtf8SourcesSoTheyReadBack) {
    // JSON text must be valid UTF-8, so the lone FF is replaced by U+FFFD on writing. The original
    // byte is lost, but the history stays readable.
    const History history{PocketEntry(Kind::text, Bytes(std::string("x")), 1, "bad\xFF name")};
    const History read = json::decodeHistory(json::encodeHistory(history));
    EXPECT_EQ(read[0].source, "bad\xEF\xBF\xBD name");
}

TEST(PreferencesJson, DefaultsEncodeInOrder) {
    // The expected text fixes the member order and the default values together, so changing a
    // default means changing this test.
    const std::string text = json::encodePreferences(PocketPreferences());
    EXPECT_EQ(
        text,
        "{\"retentionDays\":7,\"itemLimit\":300,\"excludedBundles\":[\"org.keepassxc.KeePassXC\","
        "\"bitwarden\",\"1password\",\"keepass2\",\"org.gnome.seahorse.Application\","
        "\"org.kde.kwalletmanager5\",\"org.kde.kwalletmanager\",\"org.gnome.World.Secrets\","
        "\"KeePassXC\",\"Bitwarden\",\"1Password\"]}");
    const auto read = json::decodePreferences(text);
    EXPECT_EQ(read.retentionDays, 7);
    EXPECT_EQ(read.itemLimit, 300);
    EXPECT_EQ(read.excludedBundles, PocketPreferences::defaultExcludedBundles());
}

TEST(PreferencesJson, ReadsValuesAsStored) {
    const auto empty = json::decodePreferences(
        "{\"excludedBundles\":[],\"other\":{\"a\":1},\"itemLimit\":42,\"retentionDays\":365}");
    EXPECT_EQ(empty.retentionDays, 365);
    EXPECT_EQ(empty.itemLimit, 42);
    EXPECT_TRUE(empty.excludedBundles.empty());

    // Stored values come back untouched: the negative number is not clamped, spaces are not
    // trimmed, and the duplicate "a" and the order remain. Any limits on these values are not the
    // reader's to apply.
    const PocketPreferences custom{-3, 100, {" b ", "a", "a", "Ünï"}};
    const auto read = json::decodePreferences(json::encodePreferences(custom));
    EXPECT_EQ(read.retentionDays, -3);
    EXPECT_EQ(read.itemLimit, 100);
    EXPECT_EQ(read.excludedBundles, custom.excludedBundles);
}

// What a hand edit leaves: a byte order mark, and members of other programs or versions
// whose numbers fit no machine type.
TEST(PreferencesJson, ReadsHandEditedFiles) {
    // 1e400 exceeds the range of a double and the long digit string exceeds any 64-bit integer,
    // yet both belong to ignored members and must not cost the user the settings around them.
    const char* documents[] = {
        "\xEF\xBB\xBF{\"retentionDays\":30,\"itemLimit\":500,\"excludedBundles\":[\"a\"]}",
        "{\"retentionDays\":30,\"huge\":1e400,\"itemLimit\":500,\"excludedBundles\":[\"a\"],"
        "\"digits\":-123456789012345678901234567890}",
    };
    for (const char* document : documents) {
        SCOPED_TRACE(document);
        PocketPreferences read;
        ASSERT_NO_THROW(read = json::decodePreferences(document));
        EXPECT_EQ(read.retentionDays, 30);
        EXPECT_EQ(read.itemLimit, 500);
        EXPECT_EQ(read.excludedBundles, std::vector<std::string>{"a"});
    }
}

TEST(PreferencesJson, WholeNumbersMayBeWrittenWithAFractionOrExponent) {
    // What counts is the value, not the notation: 1e2 is the whole number 100, whereas 1.25e1 is
    // 12.5 and is refused in the next test.
    const auto read =
        json::decodePreferences("{\"retentionDays\":7.0,\"itemLimit\":1e2,\"excludedBundles\":[]}");
    EXPECT_EQ(read.retentionDays, 7);
    EXPECT_EQ(read.itemLimit, 100);
    EXPECT_EQ(
        json::decodePreferences("{\"retentionDays\":-3e0,\"itemLimit\":300,\"excludedBundles\":[]}")
            .retentionDays,
        -3);
}

TEST(PreferencesJson, RefusesWrongOrMissingMembers) {
    // Unlike in an ignored member, a number out of range is refused here: 1e19 is whole but
    // exceeds the roughly 9.2e18 of a signed 64-bit integer, and 1e400 has no finite double. All
    // three members are required, so an incomplete document is not filled up with defaults.
    const char* refused[] = {
        "{\"retentionDays\":7,\"itemLimit\":300}",
        "{\"retentionDays\":7,\"excludedBundles\":[]}",
        "{\"itemLimit\":300,\"excludedBundles\":[]}",
        "{\"retentionDays\":7.5,\"itemLimit\":300,\"excludedBundles\":[]}",
        "{\"retentionDays\":7,\"itemLimit\":1.25e1,\"excludedBundles\":[]}",
        "{\"retentionDays\":7,\"itemLimit\":1e400,\"excludedBundles\":[]}",
        "{\"retentionDays\":7,\"itemLimit\":1e19,\"excludedBundles\":[]}",
        "{\"retentionDays\":\"7\",\"itemLimit\":300,\"excludedBundles\":[]}",
        "{\"retentionDays\":7,\"itemLimit\":300,\"excludedBundles\":[\"a\",1]}",
        "{\"retentionDays\":7,\"itemLimit\":300,\"excludedBundles\":\"a\"}",
        "{\"retentionDays\":99999999999999999999,\"itemLimit\":300,\"excludedBundles\":[]}",
        "{\"retentionDays\":7,\"itemLimit\":300,\"excludedBundles\":[]} x",
        "{\"retentionDays\":7,\"itemLimit\":300,\"excludedBundles\":[],\"theme\":{\"a\" 1}}",
        "{\"retentionDays\":7,\"itemLimit\":300,\"excludedBundles\":[\"a\",]}",
        "{\"retentionDays\":7,\"retentionDays\":1,\"itemLimit\":300,\"excludedBundles\":[]}",
        "{\"retentionDays\":7,\"itemLimit\":300,\"excludedBundles\":[],\"x\":1e}",
        "\xEF\xBB\xBF\xEF\xBB\xBF{\"retentionDays\":7,\"itemLimit\":300,\"excludedBundles\":[]}",
        "[]",
        "",
    };
    for (const char* document : refused) {
        try {
            json::decodePreferences(document);
            ADD_FAILURE() << "accepted: " << document;
        } catch (const PlatformError& error) {
            // The text differs from the one for histories, so the user can tell which of the two
            // could not be read.
            EXPECT_STREQ(error.what(), "设置文件格式无法读取。") << document;
        }
    }
}

} // namespace
} // namespace pocket
