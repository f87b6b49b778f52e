/*
 * Checks how the workspace names, hides and activates applications in a live X session with a
 * window manager. Windows come from a helper process or a QWidget, and the X window id serves as
 * the handle that links a window to what the workspace reports and to later activate and
 * applicationOf calls. Activation, unmapping and destruction are carried out by other processes,
 * so their results are waited for rather than read at once.
 */
#include "platform/linux/X11Workspace.h"
#include "config/PocketConfig.h"

#include "DesktopFixture.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QWidget>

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

class X11WorkspaceTest : public ::testing::Test {
protected:
    // The expected names below are the Chinese ones, so the locale must be set before any test
    // looks up an entry.
    static void SetUpTestSuite() { useChineseLocale(); }

    // Ties the window to the process that owns it: terminating the process takes the window away.
    struct Window {
        std::unique_ptr<ChildProcess> process;
        std::uint64_t id = 0;
    };

    // Maps a helper window and waits until the window manager has made it the active one.
    Window openWindow(const QStringList& arguments) {
        Window window;
        window.process = std::make_unique<ChildProcess>(clipboardOwnerPath(), arguments);
        // The helper prints its id after the prefix: the seven characters of "window " are cut
        // off, so "window 4194305" gives 4194305. Without that line the id stays 0.
        const auto line = window.process->waitForLine("window ");
        EXPECT_TRUE(line) << "the helper window did not appear";
        if (line)
            window.id = std::stoull(line->substr(7));
        EXPECT_TRUE(waitUntil([&] { return frontmostHandle() == window.id; }))
            << "the window manager did not activate the new window";
        return window;
    }

    // 0 means no frontmost application, which cannot be mistaken for a window, since X uses 0 for
    // none.
    std::uint64_t frontmostHandle() {
        const auto front = m_workspace.frontmostApplication();
        return front ? front->handle : 0;
    }

    X11Workspace m_workspace;
};

TEST_F(X11WorkspaceTest, NamesTheFrontmostApplicationFromItsDesktopEntryOrWindowClass) {
    // StartupWMClass differs from the file name, so only that key can link the window to this
    // entry. Both Chinese names are present to show that zh_CN wins over the general zh.
    installDesktopEntry(
        "org.example.Notes.desktop",
        "[Desktop Entry]\nType=Application\nName=Notes\nName[zh_CN]=笔记\nName[zh]=笔记本\n"
        "StartupWMClass=NotesMain\nExec=notes\n");
    installDesktopEntry("calculator.desktop",
                        "[Desktop Entry]\nType=Application\nName=Calculator\nName[zh]=计算器\n");
    // The window's class is Gallery, which does not equal this file name; the id set with --gtk-id
    // has to make the link.
    installDesktopEntry("org.example.Gallery.desktop",
                        "[Desktop Entry]\nType=Application\nName=Gallery\nName[zh_CN]=图库\n");
    // With no Chinese name the plain Name is expected, even in a Chinese locale.
    installDesktopEntry("org.example.Board.desktop",
                        "[Desktop Entry]\nType=Application\nName=Board\n");
    struct Case {
        QStringList arguments;
        // The entry's file name without ".desktop", or the window class when no entry matches.
        std::string identifier;
        std::string name;
    };
    const Case cases[] = {
        // StartupWMClass equal to the class.
        {{"--window", "notes,NotesMain"}, "org.example.Notes", "笔记"},
        // File name equal to the class ignoring case; Name[zh] when there is no Name[zh_CN].
        {{"--window", "calc,Calculator"}, "calculator", "计算器"},
        {{"--window", "gallery,Gallery", "--gtk-id", "org.example.Gallery"},
         "org.example.Gallery",
         "图库"},
        {{"--window", "board,Board", "--kde-desktop-file", "org.example.Board"},
         "org.example.Board",
         "Board"},
        // Nothing installed: the class names it, never the title.
        {{"--window", "unlisted,Unlisted", "--title", "secret plan.txt"}, "Unlisted", "Unlisted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const Window window = openWindow(c.arguments);
        const auto front = m_workspace.frontmostApplication();
        ASSERT_TRUE(front);
        EXPECT_EQ(front->handle, window.id);
        EXPECT_EQ(front->bundleIdentifier, c.identifier);
        EXPECT_EQ(front->localizedName, c.name);
    }
}

TEST_F(X11WorkspaceTest, NoFrontmostApplicationOnceTheActiveWindowIsGone) {
    Window window = openWindow({"--window", "brief,Brief"});
    // The helper's window was the active one, and its loss must be reported as no application, not
    // as the last known one.
    window.process->terminate();
    EXPECT_TRUE(waitUntil([&] { return !m_workspace.frontmostApplication(); }));
}

TEST_F(X11WorkspaceTest, OwnWindowIsThisApplicationAndCanBeHidden) {
    installDesktopEntry(std::string(config::appIdentifier) + ".desktop",
                        "[Desktop Entry]\nType=Application\nName=Pocketwell\nName[zh_CN]=存芥\n");
    QWidget widget;
    widget.resize(300, 200);
    widget.show();
    // The native X id, directly comparable with the handle the workspace reports.
    const auto id = static_cast<std::uint64_t>(widget.winId());
    ASSERT_TRUE(waitUntil([&] { return frontmostHandle() == id; }));
    const auto front = m_workspace.frontmostApplication();
    ASSERT_TRUE(front);
    EXPECT_EQ(front->bundleIdentifier, config::appIdentifier);
    EXPECT_EQ(front->bundleIdentifier, m_workspace.ownBundleIdentifier());
    EXPECT_EQ(front->localizedName, "存芥");

    ASSERT_TRUE(test::requireTools({"xwininfo"}));
    // "Map State: " is 11 characters long, and so are both expected values with their newline:
    // "IsViewable\n" and "IsUnMapped\n". If the label is not found the result is empty and matches
    // neither.
    auto mapState = [&] {
        const auto info = test::runCommand("xwininfo", {"-id", QString::number(id)});
        const auto at = info.output.find("Map State: ");
        return at == std::string::npos ? std::string() : info.output.substr(at + 11, 11);
    };
    EXPECT_EQ(mapState(), "IsViewable\n");
    // The tray icon (a real tray host runs in this session) is not a window to hide.
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::darkGreen);
    QSystemTrayIcon tray{QIcon(pixmap)};
    tray.show();
    // QSystemTrayIcon is not a widget itself; Qt shows it through an internal top-level widget,
    // found here by its class name.
    auto trayWidgetVisible = [] {
        for (QWidget* topLevel : QApplication::topLevelWidgets())
            if (qstrcmp(topLevel->metaObject()->className(), "QSystemTrayIconSys") == 0)
                return topLevel->isVisible();
        return false;
    };
    ASSERT_TRUE(waitUntil(trayWidgetVisible)) << "no tray host: run with --tray";

    m_workspace.hideOwnApplication();
    // Qt updates its own state at once, while the server's map state follows later and is waited
    // for below.
    EXPECT_FALSE(widget.isVisible());
    // The tray's widget is among the application's top-level widgets, so hiding all of them would
    // take the icon away too.
    EXPECT_TRUE(trayWidgetVisible());
    EXPECT_TRUE(waitUntil([&] { return mapState() == "IsUnMapped\n"; }));
}

TEST_F(X11WorkspaceTest, ActivatesTheRememberedWindowIfItStillExists) {
    Window first = openWindow({"--window", "first,First"});
    // Kept from before the second window opens, as a caller would remember where to return to.
    const auto remembered = m_workspace.frontmostApplication();
    ASSERT_TRUE(remembered);
    Window second = openWindow({"--window", "second,Second"});

    m_workspace.activate(*remembered);
    EXPECT_TRUE(waitUntil([&] { return frontmostHandle() == first.id; }));

    // Puts the second window back in front, so the final check can show that activating a vanished
    // window leaves the active one alone.
    m_workspace.activate(*m_workspace.applicationOf(second.id));
    ASSERT_TRUE(waitUntil([&] { return frontmostHandle() == second.id; }));
    first.process->terminate();
    ASSERT_TRUE(first.process->waitForExit());
    // The server destroys the window once it notices the closed connection.
    EXPECT_TRUE(waitUntil([&] { return !m_workspace.applicationOf(first.id); }));
    m_workspace.activate(*remembered); // gone: nothing happens
    EXPECT_EQ(frontmostHandle(), second.id);
}

} // namespace
} // namespace pocket
