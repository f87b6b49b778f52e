/*
 * Checks against a live compositor how the window in front becomes an application identity, and
 * how windows are brought forward. The suite installs two desktop entries once, and each test then
 * gets its own connection and workspace. Helper processes open real windows under a chosen app ID
 * or window class and print "active" and "inactive" as their state changes. The tests wait on
 * those lines and on frontmostApplication() separately, because the window and the workspace learn
 * of a change independently.
 */
#include "platform/wayland/WaylandWorkspace.h"
#include "platform/wayland/WaylandConnection.h"

#include "config/PocketConfig.h"

#include "DesktopFixture.h"

#include <QDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace pocket {
namespace {

using test::ChildProcess;
using test::clipboardOwnerPath;
using test::installDesktopEntry;
using test::useChineseLocale;
using test::waitUntil;
using test::waylandWindowPath;
using wayland::WaylandConnection;

class WaylandWorkspaceTest : public ::testing::Test {
protected:
    // Runs once before the first SetUp, so the locale and the entries are in place when each
    // workspace is built.
    static void SetUpTestSuite() {
        useChineseLocale();
        installDesktopEntry("org.example.Notes.desktop",
                            "[Desktop Entry]\nType=Application\nName=Notes\nName[zh_CN]=笔记\n"
                            "StartupWMClass=NotesMain\nExec=notes\n");
        // Translated only under "zh", whereas the entry above uses "zh_CN"; the names expected
        // later need both forms to be found.
        installDesktopEntry(
            "calculator.desktop",
            "[Desktop Entry]\nType=Application\nName=Calculator\nName[zh]=计算器\n");
    }

    void SetUp() override {
        connection = WaylandConnection::open();
        ASSERT_TRUE(connection) << "no Wayland compositor: run under tests/support/sway-session.sh";
        workspace = std::make_unique<WaylandWorkspace>(*connection);
        ASSERT_TRUE(workspace->identifiesFrontmost());
    }

    // Gives no value both when nothing is in front and when the application in front has no
    // identifier. Comparing that with a string is simply false, so waits can poll it without a
    // check.
    std::optional<std::string> frontmostIdentifier() {
        const auto front = workspace->frontmostApplication();
        return front ? front->bundleIdentifier : std::nullopt;
    }

    // Opens a Wayland toplevel and waits until the compositor reports it frontmost.
    std::unique_ptr<ChildProcess> openWindow(const std::string& appId,
                                             const std::string& expected) {
        auto window = std::make_unique<ChildProcess>(waylandWindowPath(),
                                                     QStringList{QString::fromStdString(appId)});
        EXPECT_TRUE(window->waitForLine("active")) << appId;
        // The expected identifier is passed separately because it can differ from the app ID:
        // "NotesMain" must come out as "org.example.Notes".
        EXPECT_TRUE(waitUntil([&] { return frontmostIdentifier() == expected; }))
            << appId << " never became frontmost";
        return window;
    }

    // Declared first so that it outlives the workspace built on it.
    std::unique_ptr<WaylandConnection> connection;
    std::unique_ptr<WaylandWorkspace> workspace;
};

TEST_F(WaylandWorkspaceTest, NamesTheFrontmostApplicationFromItsAppIdThroughTheDesktopEntries) {
    struct Case {
        std::string appId, identifier, name;
    };
    // No desktop entry matches the last case, so its app ID serves as both identifier and name.
    const Case cases[] = {
        {"org.example.Notes", "org.example.Notes", "笔记"}, // the desktop-file ID itself
        {"NotesMain", "org.example.Notes", "笔记"},         // StartupWMClass
        {"Calculator", "calculator", "计算器"},             // file name, ignoring case
        {"org.example.Unlisted", "org.example.Unlisted", "org.example.Unlisted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.appId);
        auto window = openWindow(c.appId, c.identifier);
        const auto front = workspace->frontmostApplication();
        ASSERT_TRUE(front);
        EXPECT_EQ(front->localizedName, c.name);
        EXPECT_NE(front->handle, 0u);
    }
}

TEST_F(WaylandWorkspaceTest, AnXWaylandWindowIsNamedByItsWindowClass) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr)
        << "run with XWayland (sway-session.sh or kwin-session.sh --xwayland)";
    // The window class pair is "notes,NotesMain"; its second part matches StartupWMClass in the
    // Notes entry. The title must have no influence.
    ChildProcess window(clipboardOwnerPath(),
                        {"--window", "notes,NotesMain", "--title", "plan.txt"});
    ASSERT_TRUE(window.waitForLine("window "));
    EXPECT_TRUE(waitUntil([&] { return frontmostIdentifier() == "org.example.Notes"; }));
    EXPECT_EQ(workspace->frontmostApplication()->localizedName, "笔记");
}

TEST_F(WaylandWorkspaceTest, ActivatesTheRememberedToplevelAndForgetsAClosedOne) {
    auto first = openWindow("org.example.First", "org.example.First");
    // Copied while the first window is in front, since the next window replaces it there.
    const RunningApplication remembered = *workspace->frontmostApplication();
    auto second = openWindow("org.example.Second", "org.example.Second");
    // Must be seen before activate(), so that the "active" awaited below can only come from being
    // brought back.
    ASSERT_TRUE(first->waitForLine("inactive"));

    workspace->activate(remembered);
    EXPECT_TRUE(first->waitForLine("active"));
    EXPECT_TRUE(waitUntil([&] { return workspace->frontmostApplication() == remembered; }));

    first->terminate();
    // Checks only that the closed window is no longer reported; what takes its place is left open.
    EXPECT_TRUE(waitUntil([&] { return frontmostIdentifier() != "org.example.First"; }));
}

TEST_F(WaylandWorkspaceTest, OwnToplevelIsThisApplicationAndCanBeBroughtForward) {
    const std::string own = config::appIdentifier;
    // A helper process opens this window, so it counts as the program's own by its app ID and not
    // by its process.
    auto mine = openWindow(own, own);
    EXPECT_EQ(workspace->ownBundleIdentifier(), own);
    auto other = openWindow("org.example.Other", "org.example.Other");
    ASSERT_TRUE(mine->waitForLine("inactive"));

    EXPECT_TRUE(workspace->activateOwnApplication());
    EXPECT_TRUE(mine->waitForLine("active"));
    EXPECT_TRUE(waitUntil([&] { return frontmostIdentifier() == own; }));
}

} // namespace
} // namespace pocket
