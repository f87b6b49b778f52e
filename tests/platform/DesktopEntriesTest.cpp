/*
 * These tests cover reading desktop entries at three levels: parsing one text, deriving the
 * preferred languages from the environment, and indexing folders on disk. The parsing and index
 * tests pass their languages explicitly, so they do not depend on the locale of the machine. The
 * index tests write files below a temporary folder and then look them up by id or by window class.
 * Several write more files after the first look-up, since an existing index has to notice them.
 */
#include "platform/linux/DesktopEntries.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace pocket::x11 {
namespace {

namespace fs = std::filesystem;

// Most specific first: the order of this list decides which translation is taken.
const std::vector<std::string> chinese{"zh_CN", "zh"};

TEST(DesktopEntriesParse, ReadsOnlyTheMainGroupWithTheUsersLanguage) {
    struct Case {
        const char* label;
        std::string text;
        std::optional<std::string> name;
        std::optional<std::string> wmClass;
    };
    const Case cases[] = {
        {"zh_CN before zh before Name",
         "[Desktop Entry]\nName=Files\nName[zh]=文件夹\nName[zh_CN]=文件\nName[de]=Dateien\n",
         "文件", std::nullopt},
        {"zh when no zh_CN", "[Desktop Entry]\nName[zh]=文件夹\nName=Files\n", "文件夹",
         std::nullopt},
        {"other language only", "[Desktop Entry]\nName=Files\nName[fr]=Fichiers\n", "Files",
         std::nullopt},
        {"comments, blanks, CRLF and spaces round '='",
         "# [Desktop Entry]\n\n[Desktop Entry]\r\nName = Files\r\nStartupWMClass= files-main \r\n",
         "Files", "files-main"},
        {"escapes", "[Desktop Entry]\nName=A\\sB\\\\C\n", "A B\\C", std::nullopt},
        {"actions and other groups do not count",
         "[Desktop Entry]\nName=Main\n[Desktop Action new]\nName=New Window\nStartupWMClass=x\n",
         "Main", std::nullopt},
        {"keys before the group do not count", "Name=Early\n[Desktop Entry]\nType=Application\n",
         std::nullopt, std::nullopt},
        {"invalid UTF-8 value ignored", "[Desktop Entry]\nName=ok\nName[zh_CN]=\xff\xfe\n", "ok",
         std::nullopt},
        {"line without '='", "[Desktop Entry]\nName\nName=Kept\n", "Kept", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const auto entry = DesktopEntries::parse("id", c.text, chinese);
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->id, "id");
        EXPECT_EQ(entry->name, c.name);
        EXPECT_EQ(entry->startupWMClass, c.wmClass);
    }
}

TEST(DesktopEntriesParse, RefusesFilesWithoutMainGroupAndHiddenEntries) {
    EXPECT_FALSE(DesktopEntries::parse("a", "", chinese));
    EXPECT_FALSE(DesktopEntries::parse("a", "[Desktop Action x]\nName=x\n", chinese));
    // The literal is split after \x7f because E is a hexadecimal digit and would otherwise be
    // taken into the escape.
    EXPECT_FALSE(DesktopEntries::parse("a",
                                       "\x7f"
                                       "ELF\x02\x01\x01\0\0\0",
                                       chinese));
    EXPECT_FALSE(DesktopEntries::parse("a", "[Desktop Entry]\nName=x\nHidden=true\n", chinese));
}

TEST(DesktopEntriesLanguages, FollowTheGettextEnvironment) {
    struct Case {
        const char* language;
        const char* lang;
        std::vector<std::string> expected;
    };
    // LANGUAGE comes before LANG, and a language already listed is not repeated: "zh_TW:zh" with
    // zh_CN.UTF-8 adds only zh_CN, as zh is there already. For sr_RS.UTF-8@latin the codeset is
    // dropped, and the variants run from territory with modifier down to the bare language.
    const Case cases[] = {
        {"", "zh_CN.UTF-8", {"zh_CN", "zh"}},
        {"zh_TW:zh", "zh_CN.UTF-8", {"zh_TW", "zh", "zh_CN"}},
        {"", "sr_RS.UTF-8@latin", {"sr_RS@latin", "sr_RS", "sr@latin", "sr"}},
        {"zh_CN", "C", {}}, // LANGUAGE is ignored under the C locale
        {"", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.language) + " / " + c.lang);
        // LC_ALL and LC_MESSAGES take precedence over LANG, so a value inherited from the caller's
        // environment would hide the case under test.
        unsetenv("LC_ALL");
        unsetenv("LC_MESSAGES");
        setenv("LANGUAGE", c.language, 1);
        setenv("LANG", c.lang, 1);
        EXPECT_EQ(DesktopEntries::defaultLanguages(), c.expected);
    }
}

// Gives each test a folder tree of its own with "user" and "system/vendor", removed again
// afterwards. Tests write entries first and then build an index, or keep one index across writes
// to check that it notices them.
class DesktopEntriesIndex : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test's name keep test programs running at the same time out of
        // each other's files.
        m_root = fs::temp_directory_path() /
                 ("pocket-entries-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // An interrupted run may have left a folder under the same process id; its files would
        // show up in the index.
        fs::remove_all(m_root);
        fs::create_directories(m_root / "user");
        fs::create_directories(m_root / "system/vendor");
    }
    void TearDown() override { fs::remove_all(m_root); }

    // The temporary stream is closed at the end of the statement, so the text is in the file
    // before the next look-up. The parent folder must exist already, as a stream creates none.
    void write(const fs::path& relative, const std::string& text) {
        std::ofstream(m_root / relative) << text;
    }

    // Each call builds a fresh index over the folders in order of precedence. "missing" does not
    // exist after SetUp, which checks that an absent folder in the middle does not hide the ones
    // after it.
    DesktopEntries index() {
        return DesktopEntries({m_root / "user", m_root / "missing", m_root / "system"}, chinese);
    }

    fs::path m_root;
};

TEST_F(DesktopEntriesIndex, EarlierFoldersWinAndSubfoldersFormTheId) {
    write("user/app.desktop", "[Desktop Entry]\nName=User copy\n");
    write("system/app.desktop", "[Desktop Entry]\nName=System copy\n");
    // The path below the data folder becomes the id with '-' for '/': vendor/tool.desktop is
    // "vendor-tool".
    write("system/vendor/tool.desktop", "[Desktop Entry]\nName=Tool\n");
    write("system/notes.txt", "[Desktop Entry]\nName=Not an entry\n");
    auto entries = index();
    ASSERT_TRUE(entries.byId("app"));
    EXPECT_EQ(entries.byId("app")->name, "User copy");
    ASSERT_TRUE(entries.byId("vendor-tool"));
    EXPECT_EQ(entries.byId("vendor-tool")->name, "Tool");
    EXPECT_FALSE(entries.byId("notes"));
}

TEST_F(DesktopEntriesIndex, MatchesWindowClassByStartupWMClassBeforeFileName) {
    write("system/viewer.desktop", "[Desktop Entry]\nName=By file name\n");
    write("system/org.example.Viewer.desktop",
          "[Desktop Entry]\nName=By class\nStartupWMClass=viewer\n");
    write("system/Editor.desktop", "[Desktop Entry]\nName=Editor\n");
    auto entries = index();
    // Two entries fit "viewer": one by its file name, the other by StartupWMClass. The second must
    // win.
    const auto* byInstance = entries.byWindowClass("viewer", "Viewer");
    ASSERT_TRUE(byInstance);
    EXPECT_EQ(byInstance->id, "org.example.Viewer");
    // "ed" matches nothing, so the entry is found through the second argument, and only when case
    // is ignored: "EDITOR" against Editor.desktop.
    const auto* byFileName = entries.byWindowClass("ed", "EDITOR");
    ASSERT_TRUE(byFileName);
    EXPECT_EQ(byFileName->id, "Editor");
    EXPECT_FALSE(entries.byWindowClass("", ""));
    EXPECT_FALSE(entries.byWindowClass("nothing", "Nothing"));
    // A class folded to lower case finds StartupWMClass only through the folded look-up.
    write("system/org.example.Notes.desktop",
          "[Desktop Entry]\nName=Notes\nStartupWMClass=NotesMain\n");
    EXPECT_FALSE(entries.byWindowClass("notesmain", "notesmain"));
    const auto* folded = entries.byFoldedWindowClass("notesmain");
    ASSERT_TRUE(folded);
    EXPECT_EQ(folded->id, "org.example.Notes");
    // The folded look-up compares the whole StartupWMClass: "notes" is only a part of "notesmain",
    // and the last part of the id does not count.
    EXPECT_FALSE(entries.byFoldedWindowClass("notes"));
    EXPECT_FALSE(entries.byFoldedWindowClass(""));
}

TEST_F(DesktopEntriesIndex, SeesEntriesInstalledAfterTheFirstLookUp) {
    auto entries = index();
    // This failed look-up comes first on purpose: a miss must not be remembered once the file
    // exists.
    EXPECT_FALSE(entries.byId("late"));
    write("user/late.desktop", "[Desktop Entry]\nName=Late\n");
    fs::create_directories(m_root / "missing");
    write("missing/later.desktop", "[Desktop Entry]\nName=Later\n");
    ASSERT_TRUE(entries.byId("late"));
    EXPECT_EQ(entries.byId("late")->name, "Late");
    EXPECT_TRUE(entries.byId("later"));
}

TEST_F(DesktopEntriesIndex, SkipsOversizedFiles) {
    // The entry is well formed and its 307,200 '#' characters form a mere comment line, so only
    // the size can be the reason for refusing it.
    write("system/huge.desktop", "[Desktop Entry]\nName=Huge\n" + std::string(300 * 1024, '#'));
    EXPECT_FALSE(index().byId("huge"));
}

} // namespace
} // namespace pocket::x11
