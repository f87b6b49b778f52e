// The program's GNOME backends against a real headless GNOME Shell with the Pocketwell
// extension (run inside tests/support/gnome-session.sh with the bridge and the test keyboard).
#include "core/PocketRules.h"
#include "platform/gnome/GnomePasteboard.h"
#include "platform/gnome/GnomeShellBridge.h"
#include "platform/gnome/GnomeShortcut.h"
#include "platform/gnome/GnomeWorkspace.h"

#include "DesktopFixture.h"

#include <QApplication>
#include <QBuffer>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QImage>
#include <QProcess>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace pocket {
namespace {

using gnome::GnomeShellBridge;
using test::waitUntil;
using namespace std::chrono_literals;

// The two windows carry different ids because the tests tell which one has the focus by comparing
// bundleIdentifier with these strings.
constexpr char frontId[] = "org.pocketwell.TestFront";
constexpr char otherId[] = "org.pocketwell.TestOther";
// The full type string with its charset matters: TakeReads reports types as strings, and the tests
// compare that list literally.
constexpr char textType[] = "text/plain;charset=utf-8";

// Blocks up to ten seconds without running the event loop, so signals that arrive meanwhile are
// only handled by a later wait. Errors are not thrown; they come back as the returned message.
QDBusMessage testCall(const QString& name, const QList<QVariant>& args = {}) {
    QDBusMessage message = QDBusMessage::createMethodCall(
        "org.gnome.Shell", "/org/pocketwell/ShellTest", "org.pocketwell.ShellTest1", name);
    message.setArguments(args);
    return QDBusConnection::sessionBus().call(message, QDBus::Block, 10000);
}

// Clipboard reads the shell made for the bridge since the last call.
QStringList takeReads() {
    const QDBusMessage reply = testCall("TakeReads");
    // value(0) yields an invalid variant when the reply has no arguments, which turns into an
    // empty list instead of an out-of-range access.
    return reply.arguments().value(0).toStringList();
}

void pressKeys(const QList<uint>& keyvals) {
    // fromValue wraps the whole list as one argument, so it travels as a single array of unsigned
    // integers and not as one argument per key.
    testCall("PressKeys", {QVariant::fromValue(keyvals)});
}

// Another application's window, a GTK 4 client of the shell, obeying lines on its input.
class Front {
public:
    // Returns only after the script has printed "shown" or ten seconds have passed. A constructor
    // cannot use ASSERT, so a failed start is recorded and the object still exists; the wait for
    // focus in SetUp then stops each test.
    explicit Front(const char* appId) {
        m_process.setProgram("/usr/bin/python3");
        m_process.setArguments({QString(POCKET_GNOME_TEST_DIR) + "/front_window.py", appId});
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Set on a copy of the inherited environment, so GTK picks Wayland even where an X display
        // is also announced.
        environment.insert("GDK_BACKEND", "wayland");
        m_process.setProcessEnvironment(environment);
        m_process.start();
        EXPECT_TRUE(answered("shown"));
    }
    // Asks the script to quit and gives it five seconds, then kills it and waits again, so the
    // child is reaped before QProcess is destroyed. A script that has already ended needs nothing.
    ~Front() {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.write("quit\n");
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    // Sends one command per line and waits for its "done", so the next step of a test can rely on
    // the command having been carried out.
    void send(const std::string& line) {
        m_process.write((line + "\n").c_str());
        EXPECT_TRUE(answered("done"));
    }

private:
    // Consumes at most one complete line per attempt and drops lines that do not match. An answer
    // must therefore be awaited before the next command is sent, or it may be swallowed by a later
    // wait.
    bool answered(const QByteArray& word) {
        return waitUntil(
            [&] {
                if (!m_process.canReadLine())
                    return false;
                return m_process.readLine().trimmed() == word;
            },
            10s);
    }
    QProcess m_process;
};

// Copies with wl-copy, another Wayland client, which takes the focus for a moment.
void wlCopy(const QStringList& arguments, const QByteArray& content) {
    QProcess copy;
    copy.start("wl-copy", arguments);
    copy.write(content);
    // wl-copy reads its input to the end, so it would not finish while this channel stayed open.
    copy.closeWriteChannel();
    // Without --foreground wl-copy leaves a background process serving the content, so the end of
    // this one does not end the offer. A failed ASSERT leaves only this helper; the calling test
    // goes on.
    ASSERT_TRUE(copy.waitForFinished(10000));
    ASSERT_EQ(copy.exitCode(), 0);
}

// --no-newline keeps the output comparable byte for byte, since wl-paste may otherwise append a
// line break to text.
QByteArray wlPaste(const QString& type) {
    QProcess paste;
    paste.start("wl-paste", {"--no-newline", "--type", type});
    EXPECT_TRUE(paste.waitForFinished(10000));
    return paste.readAllStandardOutput();
}

QByteArray pngFile() {
    QImage image(40, 30, QImage::Format_RGB32);
    // The factors keep the channels within a byte: the largest values are 39 * 6 = 234 and 29 * 8
    // = 232.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(x * 6, y * 8, 90));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

// The model's side as far as these backends care: plans nothing for marked copies.
class Listener final : public ClipboardListener {
public:
    // Gives no source, so any source the tests find in a change was supplied by the backend.
    std::optional<RunningApplication> sourceAtChange() override { return std::nullopt; }
    // Counts the call before deciding, so the tests can also prove that no plan was asked for.
    // With an empty application id and no exclusions, only the offered types can make shouldSkip
    // refuse; an empty plan means nothing is to be read.
    std::vector<Representation> fetchPlan(const std::vector<std::string>& types,
                                          const std::optional<RunningApplication>&) override {
        ++plans;
        if (PocketRules::shouldSkip(types, "", {}))
            return {};
        return {Representation::text, Representation::png, Representation::tiff};
    }
    void changed(ClipboardChange change) override { changes.push_back(std::move(change)); }

    // Takes the oldest unseen change, waiting up to ten seconds. On a timeout the failure is
    // recorded and an empty change returned, because front() on an empty vector is undefined.
    ClipboardChange next() {
        EXPECT_TRUE(waitUntil([&] { return !changes.empty(); }, 10s)) << "no change reported";
        if (changes.empty())
            return {};
        ClipboardChange change = std::move(changes.front());
        changes.erase(changes.begin());
        return change;
    }

    int plans = 0;
    std::vector<ClipboardChange> changes;
};

// One front window serves the whole suite, while the bridge, workspace, pasteboard and listener
// are new for each test. The bridge is declared before the two objects built on it, so it also
// outlives them.
class GnomeBackends : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The name must be owned before any test uses a bridge, as the extension refuses callers
        // on other connections.
        ASSERT_TRUE(QDBusConnection::sessionBus().registerService("org.pocketwell.Pocketwell"));
        pressKeys({0xffe1}); // the seat gives no keyboard focus before a first key
        s_front = std::make_unique<Front>(frontId);
    }
    // Closes the window while QApplication still exists; left to static destruction, the QProcess
    // would go only after main had returned.
    static void TearDownTestSuite() { s_front.reset(); }

    void SetUp() override {
        // An earlier test may have left the focus with another window, and copies are attributed
        // to the window in front, so the test must not start before it is back.
        ASSERT_TRUE(waitUntil(
            [&] {
                const auto front = workspace.frontmostApplication();
                return front && front->bundleIdentifier == frontId;
            },
            10s))
            << "the front window does not have the focus";
        pasteboard.watch(listener);
        // Discards reads left from before, so a test's own takeReads lists only what it caused.
        takeReads();
    }
    // The listener is declared last and thus destroyed first, so the pasteboard has to let go of
    // it here.
    void TearDown() override { pasteboard.unwatch(); }

    static std::unique_ptr<Front> s_front;
    GnomeShellBridge bridge;
    gnome::GnomeWorkspace workspace{bridge};
    GnomePasteboard pasteboard{bridge, workspace};
    Listener listener;
};

std::unique_ptr<Front> GnomeBackends::s_front;

TEST_F(GnomeBackends, TextAndPngCopiedByAnotherClientComeWithTheWindowInFront) {
    EXPECT_EQ(bridge.version(), 1u);
    // The shell's count runs on across tests, so only differences from this value are compared.
    const std::int64_t before = pasteboard.changeCount();
    wlCopy({}, "从另一个程序复制");
    ClipboardChange text = listener.next();
    EXPECT_EQ(text.changeCount, before + 1);
    EXPECT_EQ(pasteboard.changeCount(), before + 1);
    ASSERT_TRUE(text.source);
    EXPECT_EQ(text.source->bundleIdentifier, frontId) << "attributed to wl-copy's own window";
    EXPECT_EQ(text.representation, Representation::text);
    EXPECT_EQ(text.content.str(), "从另一个程序复制");
    EXPECT_FALSE(text.restored);

    const QByteArray png = pngFile();
    ASSERT_FALSE(png.isEmpty());
    wlCopy({"--type", "image/png"}, png);
    ClipboardChange image = listener.next();
    EXPECT_EQ(image.representation, Representation::png);
    EXPECT_EQ(image.content.str(), png.toStdString());
    EXPECT_EQ(image.source->bundleIdentifier, frontId);
    // Exactly one read per copy, in order: only the chosen type was fetched.
    EXPECT_EQ(takeReads(), QStringList({textType, "image/png"}));
}

TEST_F(GnomeBackends, HintedCopyIsNeverReadAndRestoredContentNeverPlanned) {
    // As a person copies: a key reaches the window first (the client needs its serial).
    pressKeys({0xffe1});
    s_front->send("copy-secret hunter2");
    ClipboardChange secret = listener.next();
    EXPECT_FALSE(secret.representation);
    EXPECT_TRUE(secret.content.empty());
    EXPECT_NE(std::find(secret.types.begin(), secret.types.end(), "x-kde-passwordManagerHint"),
              secret.types.end());

    // Its owner leaves; mutter offers the text again, without the hint.
    QProcess helper;
    // In the foreground the process itself owns the selection, so terminating it below takes the
    // owner away.
    helper.start("wl-copy", {"--foreground"});
    helper.write("kept by mutter");
    helper.closeWriteChannel();
    ClipboardChange copied = listener.next();
    EXPECT_EQ(copied.content.str(), "kept by mutter");
    // Both counters are settled after the ordinary copy has been reported, so its own plan and
    // read do not count against the restored content.
    const int plansBefore = listener.plans;
    takeReads();
    helper.terminate();
    ASSERT_TRUE(helper.waitForFinished(5000));
    ClipboardChange restored;
    ASSERT_TRUE(waitUntil(
        [&] {
            // Changes without the restored flag are passed over, but any plan made for them would
            // still show in the count checked below.
            while (!listener.changes.empty()) {
                restored = listener.next();
                if (restored.restored)
                    return true;
            }
            return false;
        },
        10s));
    EXPECT_FALSE(restored.representation);
    EXPECT_EQ(listener.plans, plansBefore);
    EXPECT_TRUE(takeReads().isEmpty()) << "the secret's copy or mutter's was read";
}

TEST_F(GnomeBackends, TextOverTheLimitIsReportedOversizedWithoutItsContent) {
    wlCopy({}, QByteArray(PocketRules::maximumTextBytes + 1, 'x'));
    ClipboardChange change = listener.next();
    EXPECT_EQ(change.oversized, Representation::text);
    EXPECT_TRUE(change.content.empty());

    // The limit is inclusive: one byte more is reported as oversized, exactly this many bytes
    // arrive whole.
    wlCopy({}, QByteArray(PocketRules::maximumTextBytes, 'y'));
    change = listener.next();
    EXPECT_FALSE(change.oversized);
    EXPECT_EQ(change.content.size(), static_cast<std::size_t>(PocketRules::maximumTextBytes));
}

TEST_F(GnomeBackends, OwnWritesCountAtOnceAreOfferedToOthersAndNeverReported) {
    const std::int64_t before = pasteboard.changeCount();
    ASSERT_TRUE(pasteboard.setString("复制回去"));
    // Checked without any wait: the count must already include the write when setString returns.
    EXPECT_EQ(pasteboard.changeCount(), before + 1);
    EXPECT_EQ(wlPaste(textType), QByteArray("复制回去"));
    const QByteArray png = pngFile();
    ASSERT_TRUE(pasteboard.setPng(Bytes(png.toStdString())));
    EXPECT_EQ(pasteboard.changeCount(), before + 2);
    EXPECT_EQ(wlPaste("image/png"), png);
    // wl-paste's moments of focus are no copies either.
    waitUntil([] { return false; }, 300ms);
    EXPECT_TRUE(listener.changes.empty());
    EXPECT_EQ(pasteboard.changeCount(), before + 2);
}

TEST_F(GnomeBackends, ConnectionThatDoesNotOwnTheNameIsRefused) {
    // A second connection has its own unique bus name, while the well-known name stays with the
    // default session connection.
    QDBusConnection other = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "stranger");
    GnomeShellBridge stranger(other);
    EXPECT_EQ(stranger.version(), 1u);
    EXPECT_FALSE(stranger.clipboard());
    EXPECT_FALSE(stranger.write(textType, Bytes(std::string("injected"))));
    EXPECT_FALSE(stranger.focus().first);
    const auto front = workspace.frontmostApplication();
    ASSERT_TRUE(front);
    // The handle is real and comes from the permitted bridge, so the refusal is due to the
    // connection. The same goes for the serial used below.
    EXPECT_FALSE(stranger.activate(front->handle));
    EXPECT_EQ(stranger.readNow(bridge.clipboard()->serial, textType, 100, 1s).status,
              GnomeShellBridge::ReadStatus::failed);
    QDBusConnection::disconnectFromBus("stranger");
}

TEST_F(GnomeBackends, RememberedWindowIsActivatedAgain) {
    const auto remembered = workspace.frontmostApplication();
    ASSERT_TRUE(remembered);
    {
        Front other(otherId);
        ASSERT_TRUE(waitUntil(
            [&] {
                const auto front = workspace.frontmostApplication();
                return front && front->bundleIdentifier == otherId;
            },
            10s));
        // The other window is still open here, so the focus has to be moved by activate and cannot
        // simply fall back when that window closes.
        workspace.activate(*remembered);
        EXPECT_TRUE(waitUntil([&] { return workspace.frontmostApplication() == remembered; }, 5s));
    }
}

TEST_F(GnomeBackends, ShortcutThroughTheShellOrOccupiedByOneOfItsBindings) {
    gnome::GnomeShortcut shortcut(bridge);
    int presses = 0;
    ASSERT_EQ(shortcut.registerShortcut([&] { ++presses; }),
              GlobalShortcut::Registration::registered);
    pressKeys({0xffe3, 0xffe9, 'v'});
    EXPECT_TRUE(waitUntil([&] { return presses == 1; }, 5s));
    shortcut.release();
    pressKeys({0xffe3, 0xffe9, 'v'});
    // The condition is never true, so this just runs the full 300 ms, giving a stray press time to
    // arrive.
    waitUntil([] { return false; }, 300ms);
    EXPECT_EQ(presses, 1) << "a released shortcut still fired";

    QProcess::execute("gsettings", {"set", "org.gnome.desktop.wm.keybindings", "minimize",
                                    "['<Control><Alt>v']"});
    // The shell may take up the changed setting with a delay, so registration is retried with a
    // new shortcut each time. EXPECT lets a failure still reach the reset below.
    EXPECT_TRUE(waitUntil(
        [&] {
            gnome::GnomeShortcut taken(bridge);
            return taken.registerShortcut([] {}) == GlobalShortcut::Registration::occupied;
        },
        3s));
    QProcess::execute("gsettings", {"reset", "org.gnome.desktop.wm.keybindings", "minimize"});
}

} // namespace
} // namespace pocket

int main(int argc, char** argv) {
    if (!std::getenv("WAYLAND_DISPLAY")) {
        std::fprintf(stderr, "these tests need GNOME Shell: run them under "
                             "tests/support/gnome-session.sh\n");
        return 1;
    }
    // Must precede QApplication, which picks its platform plugin when constructed. This process
    // then opens no window on the shell that could take the focus.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
