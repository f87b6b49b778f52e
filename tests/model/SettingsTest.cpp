/*
 * Checks how the list of excluded application IDs is parsed, and how the model stores, applies and
 * displays its settings. The parser runs alone against a table; the model cases start from a
 * harness holding 150 entries. There, data moves between the panel's typed text and draft, the
 * preferences in force, and the settings file. Opening the panel copies the preferences into text
 * and draft; saving goes the other way and trims the history too. Stored settings reach a model
 * when it starts, so cases that store some start a second one.
 */
#include "ModelHarness.h"

#include "model/ExclusionList.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace pocket::test {
namespace {

using Ids = std::vector<std::string>;

// Numbers the lines from 0. A nonzero distinct count makes the numbers wrap, so 101 lines with 50
// distinct run app.0 to app.49 twice and end with app.0.
std::string lines(std::size_t count, const std::string& prefix = "app.", std::size_t distinct = 0) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i)
        text += prefix + std::to_string(distinct ? i % distinct : i) + "\n";
    return text;
}

// A parsed list comes back trimmed, without blank lines or duplicates, and sorted by code point;
// nullopt refuses the whole text. Case matters, so X.y and x.y both stay.
TEST(ExclusionListTest, ParseTable) {
    const std::string id200 = "a." + std::string(198, 'b');
    std::string clusters200;
    // Each round adds a letter and a combining accent, which together are one character to a
    // reader. The limit of 200 has to count those, not code points.
    for (int i = 0; i < 200; ++i)
        clusters200 += "e\u0301"; // 400 code points, 200 characters
    struct Case {
        const char* name;
        std::string text;
        std::optional<Ids> expected;
    } cases[] = {
        {"empty", "", Ids{}},
        {"blank lines only", " \n\t\n\u3000\r\n", Ids{}},
        {"trimmed spaces and tabs", "  org.b \t\n\torg.a\u00a0\n", Ids{"org.a", "org.b"}},
        {"no dot is fine here", "firefox\nbitwarden", Ids{"bitwarden", "firefox"}},
        {"CRLF", "b.app\r\na.app\r\n", Ids{"a.app", "b.app"}},
        {"every newline character", "a\u000bb\u000cc\rd\u0085e\u2028f\u2029g",
         Ids{"a", "b", "c", "d", "e", "f", "g"}},
        {"duplicates once", "x.y\nx.y\nX.y", Ids{"X.y", "x.y"}},
        {"code-point order", "b\nB\n1\na\n_\n中", Ids{"1", "B", "_", "a", "b", "中"}},
        {"100 lines", lines(100),
         [] {
             // The input is in numeric order but the result is sorted as text, where app.10 comes
             // before app.2.
             Ids ids;
             for (int i = 0; i < 100; ++i)
                 ids.push_back("app." + std::to_string(i));
             std::sort(ids.begin(), ids.end());
             return ids;
         }()},
        {"101 lines", lines(101), std::nullopt},
        {"101 lines, 50 distinct", lines(101, "app.", 50), std::nullopt},
        {"200 characters", id200, Ids{id200}},
        {"201 characters", id200 + "c", std::nullopt},
        {"200 characters of two code points each", clusters200, Ids{clusters200}},
        {"inner space", "org.example app", std::nullopt},
        {"inner no-break space", "org.example\u00a0app", std::nullopt},
        {"inner ideographic space", "org.example\u3000app", std::nullopt},
    };
    // The 101 lines with 50 distinct IDs are refused as well: the limit of 100 counts lines before
    // duplicates are dropped.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ExclusionList::parse(c.text), c.expected);
    }
}

struct Settings : ModelHarness {
    std::unique_ptr<PocketModel> model;
    Settings() {
        History history;
        // Ages run from 10 to 159 seconds, so entry 0 is the newest and a trim takes the highest
        // numbers first.
        for (int i = 0; i < 150; ++i)
            history.push_back(entry("entry " + std::to_string(i), 10.0 + i));
        storeHistory(history);
        model = start(true);
    }
};

TEST(ModelSettings, OpenShowsStoredOrder) {
    Settings s;
    s.storeSettings(PocketPreferences{30, 500, {"z.app", "a.app"}});
    s.model = s.start(true);
    // Unsaved text and draft are there to be overwritten: opening the panel replaces them with the
    // preferences in force.
    s.model->setExclusionsText("typed");
    s.model->setDraftPreferences(PocketPreferences{1, 100, {}});
    s.model->openSettings();
    EXPECT_TRUE(s.model->settingsVisible());
    EXPECT_EQ(s.model->exclusionsText(), "z.app\na.app");
    EXPECT_EQ(s.model->draftPreferences().retentionDays, 30);
    EXPECT_EQ(s.model->draftPreferences().itemLimit, 500);
}

TEST(ModelSettings, SaveWritesAppliesAndTrims) {
    Settings s;
    ASSERT_EQ(s.model->entries().size(), 150u);
    s.model->openSettings();
    // The IDs in the draft play no part in a save; the list is parsed from the typed text.
    s.model->setDraftPreferences(PocketPreferences{30, 100, {"ignored"}});
    s.model->setExclusionsText("  firefox\r\norg.b.app\norg.a.app\nfirefox\n");
    s.model->savePreferences();

    EXPECT_FALSE(s.model->error());
    EXPECT_EQ(s.model->status(), "设置已保存");
    EXPECT_FALSE(s.model->settingsVisible());
    const Ids expected = {"firefox", "org.a.app", "org.b.app"};
    EXPECT_EQ(s.model->preferences().excludedBundles, expected);
    EXPECT_EQ(s.model->preferences().itemLimit, 100);
    EXPECT_EQ(s.model->preferences().retentionDays, 30);
    // The typed text and draft stay as they were until the panel opens again.
    EXPECT_EQ(s.model->exclusionsText(), "  firefox\r\norg.b.app\norg.a.app\nfirefox\n");

    struct stat st {};
    ASSERT_EQ(::stat(s.settingsFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const PocketPreferences written = json::decodePreferences(s.readFile(s.settingsFile()));
    EXPECT_EQ(written.excludedBundles, expected);
    EXPECT_EQ(written.itemLimit, 100);

    // The new limit applies to memory at once: of entries 0 to 149 the newest 100 stay, ending
    // with entry 99. The history file follows through the save queue, hence settleSaves before it
    // is read.
    EXPECT_EQ(s.model->entries().size(), 100u);
    EXPECT_EQ(s.model->entries().back().content.str(), "entry 99");
    s.settleSaves();
    EXPECT_EQ(s.storedHistory().size(), 100u);

    s.model->openSettings();
    EXPECT_EQ(s.model->exclusionsText(), "firefox\norg.a.app\norg.b.app");
}

TEST(ModelSettings, RefusalAndWriteFailureChangeNothing) {
    // A save can fail in two ways here: an inner space makes the parser refuse the list, or the
    // list is good and a rename reports a full disk. Both must leave the same state behind.
    for (bool writeFails : {false, true}) {
        SCOPED_TRACE(writeFails ? "write fails" : "refused");
        Settings s;
        s.model->openSettings();
        s.model->setDraftPreferences(PocketPreferences{1, 100, {}});
        s.model->setExclusionsText(writeFails ? "ok.app" : "bad app");
        if (writeFails)
            s.fs.failNext(FaultyFileSystem::Op::rename, ENOSPC);
        s.model->savePreferences();

        // An empty optional would also differ from the text below, so the presence of an error is
        // established first.
        ASSERT_TRUE(s.model->error());
        if (writeFails)
            EXPECT_NE(s.model->error(), "排除列表请每行填写一个应用 ID，最多100项。");
        else
            EXPECT_EQ(s.model->error(), "排除列表请每行填写一个应用 ID，最多100项。");
        EXPECT_TRUE(s.model->settingsVisible());
        EXPECT_EQ(s.model->preferences().itemLimit, 300);
        EXPECT_EQ(s.model->preferences().excludedBundles,
                  PocketPreferences::defaultExcludedBundles());
        EXPECT_EQ(s.model->draftPreferences().itemLimit, 100);
        EXPECT_EQ(s.model->entries().size(), 150u);
        EXPECT_FALSE(std::filesystem::exists(s.settingsFile()));
        EXPECT_EQ(s.model->status(), "当前已暂停，开启后记录新复制的内容。");
        s.scheduler.advance(5s);
        EXPECT_EQ(s.saveQueue.queued(), 0u);
    }
}

TEST(ModelSettings, ExcludingAnEntrysApplicationSavesAndStopsItsCopies) {
    Settings s;
    s.model = s.start(); // with the poll timer
    s.model->toggleRecording();
    s.workspace.bringToFront(std::string("Editor"), std::string("org.example.Editor"));
    s.pasteboard.copyText("from the editor");
    s.poll();
    ASSERT_EQ(s.model->entries().front().sourceBundle, "org.example.Editor");
    const PocketEntry recorded = s.model->entries().front();

    // With the settings panel open: the typed lines stay and the new one is added.
    s.model->openSettings();
    s.model->setExclusionsText("typed.app");
    s.model->excludeApplication(recorded);
    EXPECT_FALSE(s.model->error());
    EXPECT_EQ(s.model->status(), "已排除此应用：org.example.Editor");
    EXPECT_EQ(s.model->exclusionsText(), "typed.app\norg.example.Editor");
    const auto& excluded = s.model->preferences().excludedBundles;
    EXPECT_NE(std::find(excluded.begin(), excluded.end(), "org.example.Editor"), excluded.end());
    // The typed line is still unsaved: excluding an application saves that one ID and does not
    // commit the rest of the panel.
    EXPECT_EQ(std::find(excluded.begin(), excluded.end(), "typed.app"), excluded.end());
    const PocketPreferences written = json::decodePreferences(s.readFile(s.settingsFile()));
    EXPECT_EQ(written.excludedBundles, excluded);
    struct stat st {};
    ASSERT_EQ(::stat(s.settingsFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Again: nothing doubles.
    s.model->excludeApplication(recorded);
    EXPECT_EQ(s.model->preferences().excludedBundles, excluded);
    EXPECT_EQ(s.model->exclusionsText(), "typed.app\norg.example.Editor");

    const std::size_t count = s.model->entries().size();
    s.pasteboard.copyText("a secret from the editor");
    s.poll();
    EXPECT_EQ(s.model->entries().size(), count) << "the next copy from it is not recorded";
}

TEST(ModelSettings, ExcludingWithoutAnIdOrPastTheLimitChangesNothing) {
    Settings s;
    PocketEntry unknown = s.model->entries().front();
    unknown.sourceBundle.clear();
    s.model->excludeApplication(unknown);
    EXPECT_EQ(s.model->error(), "这条记录的来源应用没有应用 ID，无法排除。");
    EXPECT_FALSE(std::filesystem::exists(s.settingsFile()));

    // The stored list is full. Adding one.more would make 101 IDs, so the call is refused with the
    // same text as an oversized typed list, and the file keeps its bytes.
    s.storeSettings(PocketPreferences{7, 300, ExclusionList::parse(lines(100)).value()});
    s.model = s.start(true);
    PocketEntry known = s.model->entries().front();
    known.sourceBundle = "one.more";
    const std::string before = s.readFile(s.settingsFile());
    s.model->excludeApplication(known);
    EXPECT_EQ(s.model->error(), "排除列表请每行填写一个应用 ID，最多100项。");
    EXPECT_EQ(s.model->preferences().excludedBundles.size(), 100u);
    EXPECT_EQ(s.readFile(s.settingsFile()), before);
}

} // namespace
} // namespace pocket::test
