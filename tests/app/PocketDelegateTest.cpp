/*
 * Runs the whole application object against fake services and a temporary folder, then checks its
 * window, menus, tray item, status line, files, exit codes and output streams. Jobs given to the
 * worker and the scheduler stand still until a test runs them; launched() does so right after
 * launch, while tests that need a changed environment or an unanswered key store build the
 * delegate by hand. The shortcut, streams and exit list belong to the fixture, so a test that
 * launches repeatedly sees what earlier launches left there unless it clears them. The capture
 * tests start real child processes and therefore pump the event loop against a real clock.
 */
#include "app/PocketDelegate.h"
#include "app/PocketWindow.h"
#include "ui/PocketView.h"

#include "FakeGlobalShortcut.h"
#include "FakeServices.h"
#include "support/FaultyFileSystem.h"
#include "support/TempDir.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace pocket {
namespace {

struct MenuLine {
    QString title; // empty for a separator
    QKeySequence key;
};

std::vector<MenuLine> linesOf(const QMenu* menu) {
    std::vector<MenuLine> lines;
    for (const QAction* action : menu->actions())
        lines.push_back({action->isSeparator() ? QString() : action->text(), action->shortcut()});
    return lines;
}

// The size is asserted first because the loop indexes both lists by the same i. An ASSERT in a
// helper leaves only the helper, so the calling test goes on after a mismatch.
void expectLines(const QMenu* menu, const std::vector<MenuLine>& expected) {
    const auto lines = linesOf(menu);
    ASSERT_EQ(lines.size(), expected.size()) << menu->title().toStdString();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].title.toStdString(), expected[i].title.toStdString()) << "item " << i;
        EXPECT_EQ(lines[i].key, expected[i].key) << lines[i].title.toStdString();
    }
}

class PocketDelegateTest : public ::testing::Test, protected test::FakeServices {
protected:
    // Each call builds a new environment, yet its shortcut, stream and exit callback lead back to
    // the fixture's members, which is how tests observe the delegate. The fixture therefore has to
    // outlive the delegate.
    DelegateEnvironment environment() {
        DelegateEnvironment environment{
            services(),
            temp / "data" / "Pocketwell",
            temp / "tmp",
            shortcut,
            out,
            "/usr/bin/import",
            [this](int status) { exits.push_back(status); },
        };
        environment.sessionNotice = sessionNotice;
        return environment;
    }

    // Brings a delegate to the state it has once startup is complete: the worker's jobs run first,
    // then what waits on the scheduler, then Qt's own events. No time is waited for, so anything
    // due a second later is still pending when this returns.
    std::unique_ptr<PocketDelegate> launched(std::vector<std::string> arguments = {"pocketwell"}) {
        std::filesystem::create_directories(temp / "tmp");
        auto delegate = std::make_unique<PocketDelegate>(environment());
        delegate->launch(arguments);
        worker.runAll(); // the key store answers at once
        scheduler.runPending();
        QCoreApplication::processEvents();
        return delegate;
    }

    test::TempDir temp;
    test::FakeGlobalShortcut shortcut;
    std::string sessionNotice;
    std::ostringstream out;
    // Statuses the delegate asked to exit with, in order; the process itself goes on, so an empty
    // list means no exit was requested.
    std::vector<int> exits;
};

// The frame is taken off the available area first, and what remains caps both sizes, width and
// height separately. For 960 × 510 that leaves 952 × 478: the width 980 becomes 952, the height
// 700 becomes 478, the minimum width 820 still fits and the minimum height 580 drops to 478.
TEST(PocketWindowTest, SizesShrinkToTheAvailableAreaOnlyWhereTheyDoNotFit) {
    const QSize frame(8, 32);
    const struct {
        QSize available;
        QSize size, minimum;
    } cases[] = {
        {{1920, 1050}, {980, 700}, {820, 580}}, // 1920 × 1080 with a panel: the design's sizes
        {{960, 510}, {952, 478}, {820, 478}},   // the same screen at scale 2
        {{800, 600}, {792, 568}, {792, 568}},   // smaller than the minimum both ways
    };
    for (const auto& c : cases) {
        const auto [size, minimum] =
            PocketWindow::fitted({980, 700}, {820, 580}, c.available, frame);
        EXPECT_EQ(size, c.size) << c.available.width() << "x" << c.available.height();
        EXPECT_EQ(minimum, c.minimum) << c.available.width() << "x" << c.available.height();
    }
}

TEST_F(PocketDelegateTest, WindowHasItsTitleSizesAndTheTwoMenusInOrder) {
    auto delegate = launched();
    PocketWindow* window = delegate->window();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle().toStdString(), "存芥 · 剪贴板历史");
    // The sizes are the content's, below the menu bar, bounded by the screen (the offscreen
    // one is 800 × 600: smaller than both).
    const int bar = window->menuWidget()->sizeHint().height();
    const auto [size, minimum] =
        PocketWindow::fitted({980, 680 + bar}, {820, 560 + bar},
                             window->screen()->availableGeometry().size(), QSize(8, 32));
    // On a larger screen the size checks could pass without any shrinking having taken place.
    ASSERT_LT(size.width(), 980) << "the screen is expected to be smaller than the window";
    EXPECT_EQ(window->size(), size);
    EXPECT_EQ(window->minimumSize(), minimum);
    EXPECT_EQ(window->centralWidget()->size(), QSize(size.width(), size.height() - bar));
    // The content keeps its own minimum and scrolls.
    auto* view = window->findChild<PocketView*>();
    ASSERT_NE(view, nullptr);
    EXPECT_GE(view->height(), 560);
    EXPECT_GE(view->width(), 820);
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->windowFlags().testFlag(Qt::Tool));

    const QList<QAction*> menus = window->menuBar()->actions();
    ASSERT_EQ(menus.size(), 2);
    EXPECT_EQ(menus[0]->text().toStdString(), "存芥");
    EXPECT_EQ(menus[1]->text().toStdString(), "编辑");
    const QKeySequence none;
    expectLines(menus[0]->menu(),
                {{"关于存芥", none}, {"", none}, {"退出存芥", QKeySequence("Ctrl+Q")}});
    expectLines(menus[1]->menu(), {{"复制", QKeySequence("Ctrl+C")},
                                   {"粘贴", QKeySequence("Ctrl+V")},
                                   {"全选", QKeySequence("Ctrl+A")},
                                   {"剪切", QKeySequence("Ctrl+X")}});
}

// The tooltip names the state and follows each change once events have run, whereas the pause item
// names the action it would perform and is retitled only on aboutToShow. Between two openings of
// the menu its text may therefore be out of date.
TEST_F(PocketDelegateTest, TrayMenuHasFiveItemsAndRetitlesThePauseItemOnlyWhenOpening) {
    auto delegate = launched();
    ASSERT_NE(delegate->statusItem(), nullptr);
    EXPECT_EQ(delegate->statusItem()->toolTip().toStdString(), "存芥 · 已暂停");
    delegate->model()->toggleRecording(); // from the window or the menu alike
    QApplication::processEvents();
    EXPECT_EQ(delegate->statusItem()->toolTip().toStdString(), "存芥 · 正在记录");
    delegate->model()->toggleRecording();
    QApplication::processEvents();
    EXPECT_EQ(delegate->statusItem()->toolTip().toStdString(), "存芥 · 已暂停");
    EXPECT_EQ(delegate->statusItem()->contextMenu(), delegate->statusMenu());
    EXPECT_FALSE(delegate->statusItem()->icon().isNull());
    const QKeySequence none;
    expectLines(delegate->statusMenu(), {{"显示历史  Ctrl+Alt+V", none},
                                         {"开始记录", none},
                                         {"设置", none},
                                         {"", none},
                                         {"退出存芥", QKeySequence("Ctrl+Q")}});
    ASSERT_EQ(delegate->pauseMenu(), delegate->statusMenu()->actions().at(1));

    delegate->pauseMenu()->trigger();
    EXPECT_TRUE(delegate->model()->recording());
    EXPECT_EQ(delegate->pauseMenu()->text().toStdString(), "开始记录"); // not yet opened
    // Emitting the signal by hand stands for opening the menu, with no popup to show and dismiss.
    emit delegate->statusMenu()->aboutToShow();
    EXPECT_EQ(delegate->pauseMenu()->text().toStdString(), "暂停记录");
    delegate->model()->toggleRecording();
    emit delegate->statusMenu()->aboutToShow();
    EXPECT_EQ(delegate->pauseMenu()->text().toStdString(), "开始记录");
}

TEST_F(PocketDelegateTest, CloseHidesTheSameWindowAndTrayItemsBringItBack) {
    auto delegate = launched();
    PocketWindow* window = delegate->window();
    // close() answers false when the close event was ignored, so the window hides itself instead
    // of being closed.
    EXPECT_FALSE(window->close());
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(delegate->window(), window);

    // Context is the request for the tray menu and Trigger the plain click; if both showed the
    // window, opening the menu would raise it too.
    emit delegate->statusItem()->activated(QSystemTrayIcon::Context);
    EXPECT_FALSE(window->isVisible()) << "only a click shows the window";
    emit delegate->statusItem()->activated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(window->isVisible());

    window->close();
    ASSERT_FALSE(delegate->model()->settingsVisible());
    delegate->statusMenu()->actions().at(2)->trigger(); // "设置"
    EXPECT_TRUE(delegate->model()->settingsVisible());
    EXPECT_TRUE(window->isVisible());

    window->close();
    delegate->statusMenu()->actions().at(0)->trigger(); // "显示历史"
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(delegate->model()->settingsVisible()) << "the panel state survives hiding";
}

// Each showWindow() looks at the application in front and stores it, except when that is this
// application, in which case the earlier value stays. One without name and identifier is stored as
// well, because a missing identifier is not equal to this application's own.
TEST_F(PocketDelegateTest, ShowingRemembersTheApplicationInFrontUnlessItIsThisOne) {
    auto delegate = launched();
    EXPECT_FALSE(delegate->model()->previousApplication().has_value()) << "nothing was in front";
    const RunningApplication editor = workspace.bringToFront("编辑器", "org.example.Editor");
    delegate->showWindow();
    EXPECT_EQ(delegate->model()->previousApplication(), editor);

    workspace.bringOwnToFront();
    delegate->showWindow();
    EXPECT_EQ(delegate->model()->previousApplication(), editor);

    const RunningApplication anonymous = workspace.bringToFront(std::nullopt, std::nullopt);
    delegate->showWindow();
    EXPECT_EQ(delegate->model()->previousApplication(), anonymous)
        << "an absent identifier differs from ours";
}

TEST_F(PocketDelegateTest, ShortcutIsRegisteredOnceAndEachPressShowsTheWindow) {
    auto delegate = launched();
    ASSERT_EQ(shortcut.registrations(), 1);
    const std::string idle = delegate->model()->status();
    EXPECT_NE(idle, PocketDelegate::shortcutOccupied);
    EXPECT_NE(idle, PocketDelegate::shortcutUnsupported);
    // Launch has already made the window visible, so it is closed first; otherwise the press would
    // prove nothing.
    delegate->window()->close();
    const RunningApplication terminal = workspace.bringToFront("终端", "org.example.Terminal");
    shortcut.press();
    EXPECT_TRUE(delegate->window()->isVisible());
    EXPECT_EQ(delegate->model()->previousApplication(), terminal);
    shortcut.press();
    EXPECT_TRUE(delegate->window()->isVisible()) << "pressing again never hides";
}

// A refused shortcut does not stop the launch: window and tray item are still there as other ways
// in. The answer is set before launched() because registration takes place during the launch.
TEST_F(PocketDelegateTest, ShortcutThatCannotBeTakenIsExplainedInTheStatusLine) {
    const struct {
        GlobalShortcut::Registration answer;
        const char* status;
    } cases[] = {
        {GlobalShortcut::Registration::occupied, "快捷键 Ctrl+Alt+V 被占用，可使用托盘图标打开。"},
        {GlobalShortcut::Registration::unsupported,
         "此桌面需在系统键盘设置中将 Ctrl+Alt+V 绑定到命令 pocketwell。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        shortcut.answerWith(c.answer);
        auto delegate = launched();
        EXPECT_EQ(delegate->model()->status(), c.status);
        EXPECT_TRUE(delegate->window()->isVisible());
        EXPECT_NE(delegate->statusItem(), nullptr);
    }
}

TEST_F(PocketDelegateTest, SessionNoticeIsTheStatusAtStartEvenOverAnOccupiedShortcut) {
    sessionNotice =
        "GNOME 需启用「存芥」扩展才能记录：在「扩展」应用中启用，或运行 gnome-extensions "
        "enable pocketwell@pocketwell.org，然后重新登录。";
    shortcut.answerWith(GlobalShortcut::Registration::occupied);
    auto delegate = launched();
    EXPECT_EQ(delegate->model()->status(), sessionNotice);
    EXPECT_TRUE(delegate->window()->isVisible());
}

TEST_F(PocketDelegateTest, BothQuitItemsEndTheEventLoop) {
    auto delegate = launched();
    QAction* windowQuit = delegate->window()->menuBar()->actions().at(0)->menu()->actions().at(2);
    QAction* trayQuit = delegate->statusMenu()->actions().at(4);
    for (QAction* quit : {windowQuit, trayQuit}) {
        ASSERT_TRUE(delegate->window()->isVisible());
        // The trigger is queued with a zero delay so that it fires inside exec(); triggered
        // before, the quit would find no loop to end.
        QTimer::singleShot(0, quit, &QAction::trigger);
        QObject guard; // ends the safety timer with the iteration
        // The status 99 tells a timeout from a real quit, which returns 0, and keeps a refused
        // quit from hanging the test.
        QTimer::singleShot(3000, &guard, [] { QCoreApplication::exit(99); }); // quit refused
        EXPECT_EQ(QCoreApplication::exec(), 0) << quit->text().toStdString();
        QCoreApplication::processEvents();
        delegate->showWindow();
    }
}

TEST_F(PocketDelegateTest, TerminateSavesReleasesTheShortcutOnceAndWritesNothing) {
    auto delegate = launched();
    // A launch starts paused, so without this the copied text would not become an entry.
    delegate->model()->toggleRecording();
    workspace.bringToFront("编辑器", "org.example.Editor");
    pasteboard.copyText("hello from the test");
    // Fake time has to pass for the clipboard poll to run and pick up the copy.
    scheduler.advance(std::chrono::seconds(1));
    ASSERT_EQ(delegate->model()->entries().size(), 1u);
    delegate->terminate();
    delegate->terminate();
    EXPECT_EQ(shortcut.releases(), 1);
    EXPECT_TRUE(std::filesystem::exists(temp / "data" / "Pocketwell" / "history.aesgcm"))
        << "the final save ran";
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(errors.str(), "");
    EXPECT_TRUE(exits.empty());
}

// While an unlock prompt is up the window shows and the event loop turns, and a quit then
// runs the termination steps without writing anything: the history is not open yet.
TEST_F(PocketDelegateTest, TheWindowShowsAndQuitsWhileTheKeyStoreHasNotAnswered) {
    const auto folder = temp / "data" / "Pocketwell";
    // launched() is not used here because it would run the worker and thereby let the key store
    // answer.
    std::filesystem::create_directories(temp / "tmp");
    auto delegate = std::make_unique<PocketDelegate>(environment());
    delegate->launch({"pocketwell"});
    QCoreApplication::processEvents();
    ASSERT_EQ(worker.waiting(), 1u);
    EXPECT_TRUE(delegate->model()->isOpening());
    ASSERT_NE(delegate->window(), nullptr);
    EXPECT_TRUE(delegate->window()->isVisible());
    delegate->terminate();
    EXPECT_EQ(shortcut.releases(), 1);
    EXPECT_FALSE(std::filesystem::exists(folder / "history.aesgcm"));
    EXPECT_EQ(out.str() + errors.str(), "");
    // The delegate is destroyed while its job is still queued, so the late answer arrives with no
    // delegate left; running it must neither crash nor create the history file.
    delegate.reset();
    worker.runAll(); // the answer comes after all
    scheduler.runPending();
    EXPECT_FALSE(std::filesystem::exists(folder / "history.aesgcm"));
}

// With the flag but no path the application keeps its menus, tray item and shortcut, but works on
// two sample entries in a folder of its own, which terminate() removes again.
TEST_F(PocketDelegateTest, PreviewWithoutPathRunsNormallyOverSamplesAndNeverTouchesTheKeyStore) {
    auto delegate = launched({"pocketwell", "--snapshot"});
    ASSERT_TRUE(delegate->previewDirectory().has_value());
    const auto folder = *delegate->previewDirectory();
    EXPECT_EQ(folder.parent_path(), temp / "tmp");
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    PocketModel& model = *delegate->model();
    ASSERT_EQ(model.entries().size(), 2u);
    EXPECT_TRUE(model.entries()[0].pinned);
    EXPECT_EQ(model.entries()[1].content.str(), "https://pocketwell.org/");
    EXPECT_EQ(model.selectedID(), model.entries()[0].id);
    EXPECT_EQ(model.status(), "界面示例 · 暂停记录");
    EXPECT_FALSE(model.recording());
    EXPECT_EQ(model.directory(), folder);
    EXPECT_EQ(scheduler.timerCount(), 0) << "no polling in the preview";

    EXPECT_TRUE(delegate->window()->isVisible());
    EXPECT_TRUE(delegate->window()->windowFlags().testFlag(Qt::Tool)) << "no taskbar entry";
    EXPECT_EQ(delegate->window()->menuBar()->actions().size(), 2);
    EXPECT_NE(delegate->statusItem(), nullptr);
    EXPECT_EQ(shortcut.registrations(), 1);

    delegate->terminate();
    EXPECT_FALSE(std::filesystem::exists(folder));
    EXPECT_EQ(keyStore.findCount(), 0);
    EXPECT_EQ(keyStore.addCount(), 0);
    EXPECT_FALSE(std::filesystem::exists(temp / "data")) << "the real folder stays untouched";
}

// A path after the flag makes this a picture-taking run, which leaves out the parts a user would
// operate. The window is shown without activation, so it does not take the focus from the
// application in use.
TEST_F(PocketDelegateTest, SnapshotRunBuildsNoMenusTrayOrShortcut) {
    auto delegate = launched({"pocketwell", "--snapshot", (temp / "shot.png").string()});
    ASSERT_NE(delegate->window(), nullptr);
    EXPECT_TRUE(delegate->window()->isVisible());
    EXPECT_TRUE(delegate->window()->testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_TRUE(delegate->window()->menuBar()->actions().isEmpty());
    EXPECT_EQ(delegate->statusItem(), nullptr);
    EXPECT_EQ(shortcut.registrations(), 0);
    EXPECT_EQ(keyStore.findCount() + keyStore.addCount(), 0);
    EXPECT_TRUE(exits.empty()) << "the capture waits a second";
}

// The delegate has to end a capture tool that does not return by itself. With a limit of 0.3 s
// after the wait of a second before the capture, the exit is due long before the 8 s bound and the
// script's 60 s.
TEST_F(PocketDelegateTest, CaptureToolThatHangsIsEndedAtTheTimeLimitAndExitsWithThree) {
    std::filesystem::create_directories(temp / "tmp");
    const auto tool = temp / "hanging-capture";
    // exec replaces the shell with sleep, so the process that was started is the one that hangs,
    // and ending it leaves no child behind. The temporary stream closes the file at the end of the
    // statement, before the script is run.
    std::ofstream(tool) << "#!/bin/sh\nexec sleep 60\n";
    std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
    DelegateEnvironment env = environment();
    env.captureTool = tool.string();
    env.captureTimeLimit = 0.3;
    PocketDelegate delegate(std::move(env));
    delegate.launch({"pocketwell", "--snapshot", (temp / "shot.png").string()});
    QElapsedTimer clock;
    clock.start();
    while (exits.empty() && clock.elapsed() < 10'000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(exits, std::vector<int>{3});
    EXPECT_LT(clock.elapsed(), 8'000) << "the tool ran past its limit";
    // This failure is reported by its exit status alone, unlike the one-colour picture, which also
    // writes a line to the error stream.
    EXPECT_EQ(out.str() + errors.str(), "");
}

// The tool ends with 0 but writes a picture of one colour (a covered window photographs
// black): that is a failed capture, not a saved snapshot.
TEST_F(PocketDelegateTest, APictureOfOneColourIsAFailedCapture) {
    // The same script and steps run for a black picture and for one with a single white pixel, so
    // that pixel alone decides between failure and success.
    for (const bool uniform : {true, false}) {
        SCOPED_TRACE(uniform);
        // The fixture's list and streams still hold the previous round's results, and the wait
        // below would end at once on them.
        exits.clear();
        out.str("");
        errors.str("");
        std::filesystem::create_directories(temp / "tmp");
        QImage picture(980, 680, QImage::Format_RGB32);
        picture.fill(Qt::black);
        if (!uniform)
            picture.setPixel(10, 10, qRgb(255, 255, 255));
        const auto prepared = temp / "prepared.png";
        ASSERT_TRUE(picture.save(QString::fromStdString(prepared.string()), "PNG"));
        const auto tool = temp / "capture";
        // The fourth argument is the output path, after -silent, -window and the window's number,
        // so copying to it stands for taking the picture.
        std::ofstream(tool) << "#!/bin/sh\ncp '" << prepared.string() << "' \"$4\"\n";
        std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
        DelegateEnvironment env = environment();
        env.captureTool = tool.string();
        PocketDelegate delegate(std::move(env));
        delegate.launch({"pocketwell", "--snapshot", (temp / "shot.png").string()});
        QElapsedTimer clock;
        clock.start();
        while (exits.empty() && out.str().empty() && clock.elapsed() < 10'000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        if (uniform) {
            EXPECT_EQ(exits, std::vector<int>{3});
            EXPECT_EQ(errors.str(), "Snapshot failed\n");
            EXPECT_EQ(out.str(), "");
        } else {
            EXPECT_TRUE(exits.empty());
            EXPECT_EQ(out.str(), "Own-window snapshot saved\n");
        }
        EXPECT_TRUE(delegate.window()->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        EXPECT_TRUE(delegate.window()->testAttribute(Qt::WA_ShowWithoutActivating));
    }
}

// Exit status 2 means the preview could not be set up, as against 3 for a failed capture. It comes
// during launch(), before a window exists and without events being processed.
TEST_F(PocketDelegateTest, UnopenablePreviewVaultExitsWithTwo) {
    std::filesystem::create_directories(temp / "tmp");
    test::FaultyFileSystem faulty;
    faulty.failAlways(test::FaultyFileSystem::Op::createDirectories, EACCES);
    faulty.failAlways(test::FaultyFileSystem::Op::setPermissions, EACCES);
    DelegateEnvironment env = environment();
    env.services.fileSystem = faulty;
    PocketDelegate delegate(std::move(env));
    delegate.launch({"pocketwell", "--snapshot", "x.png"});
    EXPECT_EQ(exits, std::vector<int>{2});
    EXPECT_EQ(delegate.window(), nullptr);
    EXPECT_EQ(out.str() + errors.str(), "");
}

// The edit items act on the widget that has the keyboard focus, so the test has to activate the
// window and wait for the focus to arrive first.
TEST_F(PocketDelegateTest, EditMenuActsOnTheFocusedTextField) {
    auto delegate = launched();
    auto* field = delegate->window()->findChild<QLineEdit*>();
    ASSERT_NE(field, nullptr);
    delegate->window()->activateWindow();
    field->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == field; }, 2000));
    field->setText("abc");
    const QList<QAction*> edit = delegate->window()->menuBar()->actions().at(1)->menu()->actions();
    edit.at(2)->trigger(); // 全选
    EXPECT_EQ(field->selectedText().toStdString(), "abc");
    edit.at(3)->trigger(); // 剪切
    EXPECT_EQ(field->text().toStdString(), "");
    // Cutting put abc on the clipboard and emptied the field, so two pastes give abcabc.
    edit.at(1)->trigger(); // 粘贴
    edit.at(1)->trigger();
    EXPECT_EQ(field->text().toStdString(), "abcabc");
    field->setSelection(0, 3);
    edit.at(0)->trigger(); // 复制
    field->setText("");
    edit.at(1)->trigger();
    EXPECT_EQ(field->text().toStdString(), "abc");
}

} // namespace
} // namespace pocket
