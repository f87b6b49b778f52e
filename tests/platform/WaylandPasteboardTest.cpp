/*
 * Runs the Wayland clipboard backend against a live compositor, with helper processes and the
 * wl-copy and wl-paste tools as the other clients. The fixture gives each test a fresh connection
 * and a pasteboard built on it. Tests of the push path register a recording listener with watch()
 * and wait for its list of changes to grow before reading an entry; the polling test registers
 * none and drives changeCount(), types() and string() itself. The helper prints lines such as
 * "ready" and "send ...", so a test can check what an owner was asked for as well as what arrived.
 */
#include "platform/wayland/WaylandPasteboard.h"
#include "platform/wayland/WaylandConnection.h"

#include "core/PocketRules.h"

#include "DesktopFixture.h"
#include "RecordingClipboardListener.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

using namespace std::chrono_literals;

namespace pocket {
namespace {

using test::binaryBytes;
using test::ChildProcess;
using test::requireTools;
using test::runCommand;
using test::waitUntil;
using test::waylandClipboardOwnerPath;
using wayland::WaylandConnection;

// TMPDIR must be set, because the result of getenv goes straight into a std::string. The stream is
// a temporary, so the file is flushed and closed before its path is returned to be handed to a
// helper.
QString writeFile(const std::string& name, const std::string& bytes) {
    const std::string path = std::string(std::getenv("TMPDIR")) + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return QString::fromStdString(path);
}

using RecordingListener = test::RecordingClipboardListener;

class WaylandPasteboardTest : public ::testing::Test {
protected:
    void SetUp() override {
        connection = WaylandConnection::open();
        ASSERT_TRUE(connection) << "no Wayland compositor: run under tests/support/sway-session.sh";
        // Needs an open connection: the fatal assertion above leaves SetUp before the null pointer
        // could be dereferenced.
        pasteboard = std::make_unique<WaylandPasteboard>(*connection);
        ASSERT_FALSE(pasteboard->accessAlwaysDenied());
        ASSERT_TRUE(pasteboard->reportsChanges());
    }

    // Sets the clipboard with the test owner; waits until it holds it.
    std::unique_ptr<ChildProcess> own(const QStringList& arguments) {
        auto owner = std::make_unique<ChildProcess>(waylandClipboardOwnerPath(), arguments);
        // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(owner->waitForLine("ready")) << arguments.join(' ').toStdString();
        return owner;
    }

    // Waits for at least count changes since watch(), not for count new ones, so callers pass a
    // running total: 1, then 2, then 3.
    bool changesReach(const RecordingListener& listener, std::size_t count,
                      std::chrono::milliseconds timeout = 5s) {
        return waitUntil([&] { return listener.changes.size() >= count; }, timeout);
    }

    // Declared before the pasteboard so that it is destroyed after it.
    std::unique_ptr<WaylandConnection> connection;
    std::unique_ptr<WaylandPasteboard> pasteboard;
};

TEST_F(WaylandPasteboardTest, RecordsTextPngAndTiffOfOtherClientsWithTheirTypesListedOnce) {
    ASSERT_TRUE(requireTools({"wl-copy"}));
    RecordingListener listener;
    pasteboard->watch(listener);
    const std::int64_t before = pasteboard->changeCount();

    // The "--" ends the options, so the text can never be taken for one.
    runCommand("wl-copy", {"--", "从 wl-copy 复制"});
    ASSERT_TRUE(changesReach(listener, 1));
    // A reference into the list, so all its checks come before the next copy can append to that
    // list.
    const ClipboardChange& text = listener.changes[0];
    EXPECT_EQ(text.changeCount, before + 1);
    EXPECT_EQ(text.representation, Representation::text);
    EXPECT_EQ(text.content.str(), "从 wl-copy 复制");
    EXPECT_EQ(text.source, listener.front);

    const std::string png = "\x89PNG\r\n\x1a\n" + binaryBytes(300'000); // several pipe buffers
    // The explicit length keeps the final zero byte; read as a C string the literal would end
    // after three characters.
    const std::string tiff = std::string("II*\0", 4) + binaryBytes(5000);
    // Set before the owner appears, as the plan has to be in place when the change arrives. With
    // both types on offer, PNG comes first here and is the one fetched.
    listener.plan = {Representation::png, Representation::tiff};
    // Offers image/png twice, from the file and as the word "duplicate". The type must be listed
    // once, and the content must be the file's.
    auto images =
        own({"--target-file", "image/png=" + writeFile("a.png", png), "--target-file",
             "image/tiff=" + writeFile("a.tiff", tiff), "--target", "image/png=duplicate"});
    ASSERT_TRUE(changesReach(listener, 2));
    EXPECT_EQ(listener.changes[1].types, (std::vector<std::string>{"image/png", "image/tiff"}));
    EXPECT_EQ(listener.changes[1].representation, Representation::png);
    EXPECT_EQ(listener.changes[1].content.str(), png);

    listener.plan = {Representation::tiff};
    auto tiffOnly = own({"--target-file", "image/tiff=" + writeFile("b.tiff", tiff)});
    ASSERT_TRUE(changesReach(listener, 3));
    EXPECT_EQ(listener.changes[2].representation, Representation::tiff);
    EXPECT_EQ(listener.changes[2].content.str(), tiff);
    // Three copies make three steps; the type offered twice added none.
    EXPECT_EQ(pasteboard->changeCount(), before + 3);
}

TEST_F(WaylandPasteboardTest, AnEmptyPlanFetchesNothingFromTheOwner) {
    RecordingListener listener;
    // Emptied before watch(), so no change can be met with the listener's default plan.
    listener.plan = {};
    pasteboard->watch(listener);
    // The type itself contains an equals sign: "text/plain;charset=utf-8=秘密" has to be split at
    // the last one to give the type expected below.
    auto owner = own({"--target", "text/plain;charset=utf-8=秘密", "--target",
                      "x-kde-passwordManagerHint=secret"});
    ASSERT_TRUE(changesReach(listener, 1));
    EXPECT_EQ(listener.changes[0].types,
              (std::vector<std::string>{"text/plain;charset=utf-8", "x-kde-passwordManagerHint"}));
    EXPECT_FALSE(listener.changes[0].representation);
    EXPECT_TRUE(listener.changes[0].content.empty());
    // The owner reports every request it receives; it got none.
    EXPECT_FALSE(owner->waitForLine("send", 300ms));
}

TEST_F(WaylandPasteboardTest, AHungSourceIsGivenUpWithinTheBoundAndTheNextCopyIsRecorded) {
    ASSERT_TRUE(requireTools({"wl-copy"}));
    RecordingListener listener;
    pasteboard->watch(listener);
    // Two types are offered so that a second request, for the PNG, would show up after the text
    // request goes unanswered.
    auto hung = own(
        {"--hang", "--target", "text/plain;charset=utf-8=never", "--target", "image/png=never"});
    const auto start = std::chrono::steady_clock::now();
    // Waits one second longer than the limit checked below, so a read that is slightly late fails
    // on its measured time and not on a missing change.
    ASSERT_TRUE(changesReach(listener, 1, WaylandPasteboard::readTimeout + 2s));
    const auto waited = std::chrono::steady_clock::now() - start;
    // The change is still reported when its content could not be read, only without a
    // representation.
    EXPECT_FALSE(listener.changes[0].representation);
    // Asked once: a source that never answers is not asked for its other types.
    EXPECT_TRUE(hung->waitForLine("send text/plain;charset=utf-8"));
    // The line for the text request was taken by the wait above, so a match here would mean a
    // further request.
    EXPECT_FALSE(hung->waitForLine("send", 100ms));
    EXPECT_LT(waited, WaylandPasteboard::readTimeout + 1s);

    runCommand("wl-copy", {"--", "下一次复制"});
    ASSERT_TRUE(changesReach(listener, 2));
    EXPECT_EQ(listener.changes[1].content.str(), "下一次复制");
}

TEST_F(WaylandPasteboardTest, TextAboveTheLimitIsReportedOversizedAndNotStoredAsAnything) {
    RecordingListener listener;
    pasteboard->watch(listener);
    // One byte over the limit, the smallest size that must be refused; each 'x' is a single byte.
    const std::string large(static_cast<std::size_t>(PocketRules::maximumTextBytes) + 1, 'x');
    // The PNG on offer shows that oversized text does not make the pasteboard fall back to another
    // type.
    auto owner = own({"--target-file", "text/plain;charset=utf-8=" + writeFile("large.txt", large),
                      "--target", "image/png=\x89PNG"});
    ASSERT_TRUE(changesReach(listener, 1));
    EXPECT_EQ(listener.changes[0].oversized, Representation::text);
    EXPECT_FALSE(listener.changes[0].representation);
    EXPECT_TRUE(listener.changes[0].content.empty());
}

TEST_F(WaylandPasteboardTest, OwnWriteCountsOnceIsNeverReportedAndSurvivesAReaderThatClosesEarly) {
    ASSERT_TRUE(requireTools({"wl-paste"}));
    RecordingListener listener;
    pasteboard->watch(listener);
    const std::int64_t before = pasteboard->changeCount();

    ASSERT_TRUE(pasteboard->setString("存芥写入的文本"));
    EXPECT_EQ(pasteboard->changeCount(), before + 1); // at once, not on the echo
    // A Wayland client gets clipboard bytes from the client that owns them, so the pasteboard must
    // serve this request while the command is still running.
    const auto pasted = runCommand("wl-paste", {"--no-newline"});
    EXPECT_EQ(pasted.output, "存芥写入的文本");
    EXPECT_EQ(runCommand("wl-paste", {"--list-types"}).output,
              "text/plain;charset=utf-8\nUTF8_STRING\n");

    // A picture larger than a pipe holds: the reader stops after a few bytes.
    const std::string png = "\x89PNG\r\n\x1a\n" + binaryBytes(2'000'000);
    ASSERT_TRUE(pasteboard->setPng(Bytes(png)));
    EXPECT_EQ(pasteboard->changeCount(), before + 2);
    // Closes its end after 10 of about two million bytes, so the pasteboard is left writing to a
    // pipe without a reader.
    ChildProcess early(waylandClipboardOwnerPath(), {"--read", "image/png", "--take", "10"});
    EXPECT_TRUE(early.waitForLine("read 10"));
    const auto whole = runCommand("wl-paste", {"--type", "image/png"});
    EXPECT_EQ(whole.output, png); // still alive and serving, SIGPIPE notwithstanding

    // The condition is never true, which makes this a plain pause: a late echo of either write
    // gets time to arrive before the list is checked for being empty.
    waitUntil([] { return false; }, 200ms);
    EXPECT_TRUE(listener.changes.empty());
    EXPECT_EQ(pasteboard->changeCount(), before + 2);
}

TEST_F(WaylandPasteboardTest, PollingReadsOnlyTheChangeItsTypesCameFromWithinTheBound) {
    ASSERT_TRUE(requireTools({"wl-copy"}));
    const std::int64_t before = pasteboard->changeCount();
    runCommand("wl-copy", {"--", "轮询读取"});
    ASSERT_TRUE(waitUntil([&] { return pasteboard->changeCount() == before + 1; }));
    // Has to come before string(), which answers only for the change whose types were read last.
    const auto types = pasteboard->types();
    EXPECT_NE(std::find(types.begin(), types.end(), "text/plain;charset=utf-8"), types.end());
    EXPECT_EQ(pasteboard->string(), "轮询读取");
    EXPECT_FALSE(pasteboard->data(ImageType::png));

    auto hung = own({"--hang", "--target", "text/plain;charset=utf-8=never"});
    ASSERT_TRUE(waitUntil([&] { return pasteboard->changeCount() == before + 2; }));
    EXPECT_EQ(pasteboard->types(), std::vector<std::string>{"text/plain;charset=utf-8"});
    const auto start = std::chrono::steady_clock::now();
    // The owner never answers, so this call waits for the read timeout and then returns no value.
    EXPECT_FALSE(pasteboard->string());
    EXPECT_LT(std::chrono::steady_clock::now() - start, WaylandPasteboard::readTimeout + 500ms);
    EXPECT_FALSE(pasteboard->string()); // not asked again until the next change

    runCommand("wl-copy", {"--", "再次复制"});
    ASSERT_TRUE(waitUntil([&] { return pasteboard->changeCount() == before + 3; }));
    // The count is at before + 3 while the types last read belong to before + 2, so there is no
    // value to give.
    EXPECT_FALSE(pasteboard->string()); // types() not read for this change yet
    // Called for its effect: it ties the following string() to the current change.
    pasteboard->types();
    EXPECT_EQ(pasteboard->string(), "再次复制");
}

} // namespace
} // namespace pocket
