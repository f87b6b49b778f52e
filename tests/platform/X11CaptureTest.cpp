// The model recording from the real X11 clipboard and active window, as the program runs them.
#include "platform/linux/X11Pasteboard.h"
#include "platform/linux/X11Workspace.h"

#include "DesktopFixture.h"
#include "FakeServices.h"
#include "support/TempDir.h"

#include <QPushButton>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

using namespace std::chrono_literals;

namespace pocket {
namespace {

using test::ChildProcess;
using test::clipboardOwnerPath;
using test::requireTools;
using test::runCommand;
using test::waitUntil;

// Connects a model to the real X11 pasteboard and workspace while its other services come from the
// fakes. Recording is already on when a test body starts.
class X11Capture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(requireTools({"xdotool"}));
        PocketServices services = m_fakes.services();
        services.pasteboard = m_pasteboard;
        services.workspace = m_workspace;
        m_model =
            std::make_unique<PocketModel>(services, m_temp / "Pocketwell", std::nullopt, false);
        // Work queued by the model's construction is run first, then what is pending on the
        // scheduler, and only then is recording switched on.
        m_fakes.worker.runAll(); // the key store answers at once
        m_fakes.scheduler.runPending();
        m_model->toggleRecording();
        ASSERT_TRUE(m_model->recording());
    }

    // Keeps the model's order, which is newest first.
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const auto& e : m_model->entries())
            out.push_back(e.text());
        return out;
    }

    // A top-level helper window of another application, active once this returns.
    std::pair<std::unique_ptr<ChildProcess>, std::uint64_t>
    openWindow(const QStringList& arguments) {
        auto process = std::make_unique<ChildProcess>(clipboardOwnerPath(), arguments);
        const auto line = process->waitForLine("window ");
        EXPECT_TRUE(line) << "the helper window did not appear";
        // The prefix "window " is 7 characters long, so the window ID starts at index 7. Without a
        // line the ID is 0, and the activation below fails as an expectation instead of
        // dereferencing an empty result.
        const std::uint64_t id = line ? std::stoull(line->substr(7)) : 0;
        EXPECT_TRUE(activate(id));
        return {std::move(process), id};
    }
    // Returns true only once the workspace itself reports the window in front. The model judges a
    // copy by that view, so xdotool having finished is not enough.
    bool activate(std::uint64_t id) {
        runCommand("xdotool", {"windowactivate", QString::number(id)});
        return waitUntil([&] {
            const auto front = m_workspace.frontmostApplication();
            return front && front->handle == id;
        });
    }

    test::TempDir m_temp;
    test::FakeServices m_fakes;
    X11Pasteboard m_pasteboard;
    X11Workspace m_workspace;
    // Declared last and so destroyed first, while the pasteboard, workspace and fakes it was given
    // still exist.
    std::unique_ptr<PocketModel> m_model;
};

TEST_F(X11Capture, TwentyTextsCopiedQuicklyAreAllRecordedInOrder) {
    // Keeps every helper process object until the end of the test, although each new owner takes
    // the clipboard from the one before.
    std::vector<std::unique_ptr<ChildProcess>> owners;
    std::vector<std::string> expected;
    for (int i = 0; i < 20; ++i) {
        const std::string text = "第 " + std::to_string(i) + " 段";
        owners.push_back(std::make_unique<ChildProcess>(
            clipboardOwnerPath(),
            QStringList{"--target", QString::fromStdString("UTF8_STRING=" + text)}));
        ASSERT_TRUE(owners.back()->waitForLine("ready"));
        // A pause, as the condition is never true; unlike a sleep, it lets this thread's events be
        // handled between copies.
        waitUntil([] { return false; }, 150ms);
        // Inserted at the front to match the model: after two rounds the list is "第 1 段", "第 0 段".
        expected.insert(expected.begin(), text);
    }
    EXPECT_TRUE(waitUntil([&] { return m_model->entries().size() == 20; }));
    EXPECT_EQ(texts(), expected);
}

TEST_F(X11Capture, ACopyInAnExcludedApplicationIsNotRecordedWhenTheUserSwitchesAwayAtOnce) {
    auto [editor, editorId] = openWindow({"--window", "editor,Editor"});
    // Opened second, so the excluded application is the one in front when the secret is copied.
    auto [vault, vaultId] =
        openWindow({"--window", "keepassxc,KeePassXC", "--gtk-id", "org.keepassxc.KeePassXC"});
    const QString log = QString::fromStdString((m_temp / "requests").string());
    ChildProcess secret(clipboardOwnerPath(),
                        {"--target", "UTF8_STRING=hunter2", "--request-log", log});
    ASSERT_TRUE(secret.waitForLine("ready"));
    // Long enough for the copy to be noticed with the vault in front, yet short enough to count as
    // switching away at once.
    waitUntil([] { return false; }, 50ms);
    ASSERT_TRUE(activate(editorId));
    waitUntil([] { return false; }, 1s); // longer than one poll and one read
    EXPECT_TRUE(m_model->entries().empty());
    std::ifstream in(log.toStdString());
    const std::string requests((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    // The owner was asked once for its list of types and never for the text itself.
    EXPECT_EQ(requests, "TARGETS\n");

    // Shows that recording still works, so the empty list above came from the exclusion. The
    // editor is in front by now.
    ChildProcess ordinary(clipboardOwnerPath(), {"--target", "UTF8_STRING=ordinary"});
    ASSERT_TRUE(ordinary.waitForLine("ready"));
    ASSERT_TRUE(waitUntil([&] { return !m_model->entries().empty(); }));
    EXPECT_EQ(texts(), std::vector<std::string>{"ordinary"});
    // The name is the second part of the window class pair "editor,Editor".
    EXPECT_EQ(m_model->entries()[0].source, "Editor");
}

// Runs a program to its end without handling this thread's events; its exit status.
int runBlocking(const std::vector<std::string>& command) {
    // Holds pointers into the strings of command, which must stay unchanged until the program has
    // been spawned.
    std::vector<char*> argv;
    for (const auto& word : command)
        argv.push_back(const_cast<char*>(word.c_str()));
    // The spawn call finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    pid_t pid = 0;
    // The variant ending in "p" searches PATH, so a bare "xdotool" is enough.
    if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A program ended by a signal also gives -1, so a result of 0 means a normal and successful
    // exit.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A file that does not exist yet reads as an empty string, which lets the log be polled before the
// helper has created it.
std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST_F(X11Capture, TheSourceIsTheWindowInFrontAtTheCopyNotWhenTheProgramGetsToIt) {
    auto [editor, editorId] = openWindow({"--window", "editor,Editor"});
    auto [vault, vaultId] =
        openWindow({"--window", "keepassxc,KeePassXC", "--gtk-id", "org.keepassxc.KeePassXC"});
    const auto log = m_temp / "requests";
    // Nothing below handles this thread's events until the user has switched away: the change
    // reaches the model late, as when the program is busy or the machine loaded.
    std::vector<std::string> owner{clipboardOwnerPath().toStdString(), "--target",
                                   "UTF8_STRING=hunter2", "--request-log", log.string()};
    std::vector<char*> argv;
    for (auto& word : owner)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t secret = 0;
    // Spawned directly because the fixture's way of starting a helper waits for its "ready" line,
    // and that wait could let the model learn of the change too early.
    ASSERT_EQ(::posix_spawn(&secret, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    // The reader thread asks for the types once it has taken note of the change.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // Sleeps instead of using waitUntil, which would handle events. If the deadline passes with
    // the log still empty, the comparison with "TARGETS" at the end fails.
    while (fileText(log).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    // With --sync, xdotool itself waits for the window to become active; activate() would handle
    // events while waiting.
    EXPECT_EQ(runBlocking({"xdotool", "windowactivate", "--sync", std::to_string(editorId)}), 0);

    // The first point at which the model can process the change, and by now the editor is in
    // front. Judging the source at this moment would record the secret.
    waitUntil([] { return false; }, 1s); // longer than one read
    // The message is evaluated only if the expectation fails, and then there is an entry at index
    // 0.
    EXPECT_TRUE(m_model->entries().empty()) << "recorded as the editor's: " << texts()[0];
    EXPECT_EQ(fileText(log), "TARGETS\n");
    ::kill(secret, SIGTERM);
    ::waitpid(secret, nullptr, 0);
}

TEST_F(X11Capture, AnOwnerMarkingItsTextAsASecretIsNeverAskedForIt) {
    auto [editor, editorId] = openWindow({"--window", "editor,Editor"});
    const QString log = QString::fromStdString((m_temp / "requests").string());
    ChildProcess secret(clipboardOwnerPath(),
                        {"--target", "UTF8_STRING=hunter2", "--target",
                         "x-kde-passwordManagerHint=secret", "--request-log", log});
    ASSERT_TRUE(secret.waitForLine("ready"));
    // Judged: its types were read.
    ASSERT_TRUE(waitUntil([&] {
        // Repeated calls add no request to the owner: the log must still hold a single "TARGETS"
        // at the end.
        const auto types = m_pasteboard.types();
        return std::find(types.begin(), types.end(), "x-kde-passwordManagerHint") != types.end();
    }));
    // Copied only after the marker was seen; an earlier copy could replace the secret before it
    // had been judged, and the test would prove nothing.
    ChildProcess ordinary(clipboardOwnerPath(), {"--target", "UTF8_STRING=ordinary"});
    ASSERT_TRUE(ordinary.waitForLine("ready"));
    ASSERT_TRUE(waitUntil([&] { return !m_model->entries().empty(); }));
    EXPECT_EQ(texts(), std::vector<std::string>{"ordinary"});
    std::ifstream in(log.toStdString());
    const std::string requests((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    EXPECT_EQ(requests, "TARGETS\n");
}

TEST_F(X11Capture, AStalledOwnerLeavesTheWindowAnsweringAndTheNextCopyIsRecorded) {
    QPushButton button("按钮");
    button.setGeometry(300, 300, 160, 60);
    int clicks = 0;
    QObject::connect(&button, &QPushButton::clicked, [&] { ++clicks; });
    button.show();
    // The native window exists only some time after show(), hence the null check. Clicks sent
    // before it is exposed could miss it.
    ASSERT_TRUE(
        waitUntil([&] { return button.windowHandle() && button.windowHandle()->isExposed(); }));
    ASSERT_TRUE(activate(button.winId()));

    ChildProcess stalled(clipboardOwnerPath(), {"--hang"});
    ASSERT_TRUE(stalled.waitForLine("ready"));
    // Clicks through the whole time the owner keeps this program waiting: each is handled
    // before the next is sent.
    for (int i = 0; i < 10; ++i) {
        // The position is relative to the window: 80, 30 is the centre of the 160 by 60 button.
        runCommand("xdotool", {"mousemove", "--window", QString::number(button.winId()), "80", "30",
                               "click", "1"});
        // The count must match exactly within 400 ms, so a thread blocked on the stalled owner
        // fails here.
        EXPECT_TRUE(waitUntil([&] { return clicks == i + 1; }, 400ms)) << "click " << i;
        // Spreads the ten clicks over at least two seconds, so that they cover the wait for the
        // owner and do not all fall at its start.
        waitUntil([] { return false; }, 200ms);
    }
    EXPECT_TRUE(m_model->entries().empty());

    // Copies made while this program is in front are never recorded: the user goes back first.
    auto [editor, editorId] = openWindow({"--window", "editor,Editor"});
    ChildProcess next(clipboardOwnerPath(), {"--target", "UTF8_STRING=after the stall"});
    ASSERT_TRUE(next.waitForLine("ready"));
    // The stalled owner never delivered anything, so the first entry to appear has to be the new
    // copy.
    ASSERT_TRUE(waitUntil([&] { return !m_model->entries().empty(); }));
    EXPECT_EQ(texts(), std::vector<std::string>{"after the stall"});
}

} // namespace
} // namespace pocket
