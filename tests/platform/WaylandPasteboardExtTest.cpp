// The Wayland clipboard through the ext data-control protocol, against a compositor of the
// tests' own that offers that protocol alone, over a real Wayland socket.
#include "platform/wayland/WaylandConnection.h"
#include "platform/wayland/WaylandPasteboard.h"

#include "DesktopFixture.h"
#include "ExtDataControlCompositor.h"
#include "FakeServices.h"
#include "RecordingClipboardListener.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <limits>

namespace pocket {
namespace {

using test::binaryBytes;
using test::ExtDataControlCompositor;
using test::waitUntil;
using wayland::WaylandConnection;
using Answer = ExtDataControlCompositor::Answer;
using Offered = ExtDataControlCompositor::Offered;

const std::string utf8Text = "text/plain;charset=utf-8";

class ExtDataControl : public ::testing::Test {
protected:
    void SetUp() override {
        // Each case relies on the backend's own protection against readers that close early.
        ::signal(SIGPIPE, SIG_DFL);
        connect();
    }

    void connect() {
        connection = WaylandConnection::open(compositor.socketPath().c_str());
        ASSERT_TRUE(connection);
        pasteboard = std::make_unique<WaylandPasteboard>(*connection);
        ASSERT_EQ(pasteboard->protocol(), WaylandPasteboard::Protocol::ext);
        ASSERT_TRUE(pasteboard->reportsChanges());
    }

    // Until the backend has handled everything the compositor sent, and the compositor every
    // request the backend made in answer.
    void settle() {
        ASSERT_TRUE(connection->roundtrip());
        ASSERT_TRUE(connection->roundtrip());
    }

    bool changesReach(std::size_t count) {
        return waitUntil([&] { return listener.changes.size() >= count; });
    }

    // What this program serves for `type` to a pasting program that reads `take` bytes at
    // most and then closes its end; nothing when no pipe was made or it never ended.
    std::optional<std::string> paste(const std::string& type,
                                     std::size_t take = std::numeric_limits<std::size_t>::max()) {
        const int fd = compositor.requestClientSelection(type);
        if (fd < 0)
            return std::nullopt;
        std::string bytes;
        bool ended = false;
        waitUntil([&] {
            char buffer[65536];
            for (;;) {
                const std::size_t want = std::min(sizeof buffer, take - bytes.size());
                const ssize_t n = want ? ::read(fd, buffer, want) : 0;
                if (n > 0) {
                    bytes.append(buffer, static_cast<std::size_t>(n));
                    continue;
                }
                ended = n == 0 || errno != EAGAIN;
                return ended;
            }
        });
        ::close(fd);
        return ended ? std::optional<std::string>(bytes) : std::nullopt;
    }

    ExtDataControlCompositor compositor;
    test::RecordingClipboardListener listener;
    std::unique_ptr<WaylandConnection> connection;
    std::unique_ptr<WaylandPasteboard> pasteboard;
};

TEST_F(ExtDataControl, ForeignCopiesAreRecordedWithTheirTypesOnceFetchingOnlyWhatThePlanNeeds) {
    using R = Representation;
    const std::string png = "\x89PNG\r\n\x1a\n" + binaryBytes(300'000); // several pipe buffers
    struct Case {
        const char* name;
        std::vector<Offered> offered;
        std::vector<Representation> plan;
        std::vector<std::string> types;
        std::optional<Representation> fetched;
        std::string content;
        std::map<std::string, int> receives;
    };
    const std::vector<Case> cases{
        {"a type offered twice is listed once",
         {{utf8Text, "外部复制"}, {"UTF8_STRING", "外部复制"}, {utf8Text, "外部复制"}},
         {R::text, R::png},
         {utf8Text, "UTF8_STRING"},
         R::text,
         "外部复制",
         {{utf8Text, 1}}},
        {"the picture first when the plan says so",
         {{utf8Text, "说明文字"}, {"image/png", png}},
         {R::png, R::text},
         {utf8Text, "image/png"},
         R::png,
         png,
         {{"image/png", 1}}},
        {"the text alone when it comes first",
         {{"image/png", png}, {utf8Text, "说明文字"}},
         {R::text, R::png},
         {"image/png", utf8Text},
         R::text,
         "说明文字",
         {{utf8Text, 1}}},
        {"the next planned type after one that closes at once",
         {{utf8Text, "", Answer::closeAtOnce}, {"image/png", png}},
         {R::text, R::png},
         {utf8Text, "image/png"},
         R::png,
         png,
         {{utf8Text, 1}, {"image/png", 1}}},
        {"nothing at all for an empty plan",
         {{utf8Text, "秘密"}, {"x-kde-passwordManagerHint", "secret"}},
         {},
         {utf8Text, "x-kde-passwordManagerHint"},
         std::nullopt,
         "",
         {}},
    };
    pasteboard->watch(listener);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        listener.plan = c.plan;
        compositor.setSelection(c.offered);
        ASSERT_TRUE(changesReach(i + 1));
        settle();
        const ClipboardChange& change = listener.changes[i];
        EXPECT_EQ(change.changeCount, static_cast<std::int64_t>(i + 1));
        EXPECT_EQ(pasteboard->changeCount(), static_cast<std::int64_t>(i + 1));
        EXPECT_EQ(change.types, c.types);
        EXPECT_EQ(change.source, listener.front);
        EXPECT_EQ(change.representation, c.fetched);
        EXPECT_EQ(change.content.str(), c.content);
        EXPECT_EQ(compositor.receives(), c.receives);
    }
    // Offers replaced by later ones were released: only the selection's is held.
    EXPECT_EQ(compositor.census().offers, 1);
}

TEST_F(ExtDataControl, AnOfferOfMoreTypesThanCanBeJudgedIsUnreadableAndNothingIsFetched) {
    pasteboard->watch(listener);
    std::vector<Offered> offered{{utf8Text, "文字"}};
    for (std::size_t i = 1; i < WaylandPasteboard::maximumTypes; ++i)
        offered.push_back({"t" + std::to_string(i), ""});
    compositor.setSelection(offered);
    ASSERT_TRUE(changesReach(1));
    EXPECT_FALSE(listener.changes[0].typesUnreadable);
    EXPECT_EQ(listener.changes[0].types.size(), WaylandPasteboard::maximumTypes);
    EXPECT_EQ(listener.changes[0].content.str(), "文字");

    // One more, and a marker type could be anywhere in a list nobody reads to the end.
    offered.push_back({"x-kde-passwordManagerHint", "secret"});
    compositor.setSelection(offered);
    ASSERT_TRUE(changesReach(2));
    settle();
    EXPECT_TRUE(listener.changes[1].typesUnreadable);
    EXPECT_TRUE(listener.changes[1].types.empty());
    EXPECT_FALSE(listener.changes[1].representation);
    EXPECT_EQ(compositor.receives(), (std::map<std::string, int>{}));
}

TEST_F(ExtDataControl, ThePrimarySelectionAndTheSelectionAtStartAreNoChanges) {
    compositor.setSelection({{utf8Text, "启动前已复制"}});
    pasteboard.reset();
    connect();
    pasteboard->watch(listener);
    compositor.setPrimarySelection({{utf8Text, "选中的文字"}});
    settle();
    EXPECT_TRUE(listener.changes.empty());
    EXPECT_EQ(pasteboard->changeCount(), 0);
    EXPECT_EQ(pasteboard->types(), std::vector<std::string>{utf8Text});
    EXPECT_EQ(pasteboard->string(), "启动前已复制"); // the polling read, for the record
    EXPECT_EQ(compositor.census().offers, 1);        // the primary selection's offer let go
}

TEST_F(ExtDataControl, OwnWritesAreServedExactlyCountedOnceAndSurviveAReaderThatClosesEarly) {
    pasteboard->watch(listener);
    ASSERT_TRUE(pasteboard->setString("存芥写入的文本"));
    EXPECT_EQ(pasteboard->changeCount(), 1); // at once, not on the echo
    settle();
    EXPECT_EQ(compositor.clientSelectionTypes(),
              (std::vector<std::string>{utf8Text, "UTF8_STRING"}));
    EXPECT_EQ(paste(utf8Text), "存芥写入的文本");
    EXPECT_EQ(paste("UTF8_STRING"), "存芥写入的文本");
    EXPECT_EQ(paste("image/png"), ""); // not offered: closed unanswered

    // A picture larger than a pipe holds: the first reader stops after a few bytes.
    const std::string png = "\x89PNG\r\n\x1a\n" + binaryBytes(2'000'000);
    ASSERT_TRUE(pasteboard->setPng(Bytes(png)));
    EXPECT_EQ(pasteboard->changeCount(), 2);
    settle();
    EXPECT_EQ(compositor.census().sources, 1); // the replaced source was destroyed
    EXPECT_EQ(paste("image/png", 10), png.substr(0, 10));
    EXPECT_EQ(paste("image/png"), png); // still alive and serving
    EXPECT_TRUE(listener.changes.empty());
    EXPECT_EQ(compositor.receives(), (std::map<std::string, int>{})); // never asked itself

    // Another program's copy takes over: this program lets its source go and records it.
    compositor.setSelection({{utf8Text, "别的程序"}});
    ASSERT_TRUE(changesReach(1));
    settle();
    EXPECT_EQ(listener.changes[0].content.str(), "别的程序");
    EXPECT_EQ(listener.changes[0].changeCount, 3);
    EXPECT_EQ(compositor.census().sources, 0);
}

TEST_F(ExtDataControl, AHungSourceIsLetGoWhenTheNextCopyArrives) {
    pasteboard->watch(listener);
    compositor.setSelection({{utf8Text, "", Answer::never}, {"image/png", "never"}});
    settle();
    EXPECT_EQ(compositor.hungPipesStillRead(), 1);
    compositor.setSelection({{utf8Text, "下一次复制"}});
    ASSERT_TRUE(changesReach(2));
    settle();
    EXPECT_FALSE(listener.changes[0].representation);
    EXPECT_EQ(listener.changes[1].content.str(), "下一次复制");
    EXPECT_EQ(compositor.hungPipesStillRead(), 0); // the program closed its end
}

TEST_F(ExtDataControl, AFinishedDeviceIsReleasedAndTheClipboardReportedUnusable) {
    pasteboard->watch(listener);
    compositor.finishDevices();
    settle();
    EXPECT_EQ(compositor.census().devices, 0);
    EXPECT_FALSE(pasteboard->reportsChanges());
    EXPECT_TRUE(pasteboard->accessAlwaysDenied());
    EXPECT_FALSE(pasteboard->setString("无处可写"));
    EXPECT_FALSE(pasteboard->protocol());
}

TEST_F(ExtDataControl, TheCompositorGoingAwayEndsAPendingFetchAndLeavesTheClipboardUnusable) {
    pasteboard->watch(listener);
    compositor.setSelection({{utf8Text, "", Answer::never}});
    settle();
    compositor.stop();
    ASSERT_TRUE(changesReach(1));
    EXPECT_FALSE(listener.changes[0].representation);
    ASSERT_TRUE(waitUntil([&] { return !pasteboard->reportsChanges(); }));
    EXPECT_TRUE(pasteboard->accessAlwaysDenied());
    EXPECT_FALSE(pasteboard->setString("无处可写"));
    EXPECT_FALSE(pasteboard->string());
    EXPECT_FALSE(connection->roundtrip());
}

// The model on this backend, as the program runs it: the password manager's copy is judged
// from its types alone, and an entry copied back is served but not recorded again.
TEST_F(ExtDataControl, TheModelRecordsCopiesButNeverAsksForASecretNorRecordsItsOwnWrite) {
    test::TempDir temp;
    test::FakeServices fakes;
    PocketServices services = fakes.services();
    services.pasteboard = *pasteboard;
    PocketModel model(services, temp / "Pocketwell", std::nullopt, false);
    fakes.worker.runAll();
    fakes.scheduler.runPending();
    model.toggleRecording();
    ASSERT_TRUE(model.recording());

    compositor.setSelection({{utf8Text, "hunter2"}, {"x-kde-passwordManagerHint", "secret"}});
    settle();
    EXPECT_EQ(compositor.receives(), (std::map<std::string, int>{}));
    compositor.setSelection({{"UTF8_STRING", "普通文字"}});
    ASSERT_TRUE(waitUntil([&] { return !model.entries().empty(); }));
    settle();
    EXPECT_EQ(compositor.receives(), (std::map<std::string, int>{{"UTF8_STRING", 1}}));
    ASSERT_EQ(model.entries().size(), 1u);
    EXPECT_EQ(model.entries()[0].text(), "普通文字");

    model.copy(model.entries()[0], false);
    settle();
    EXPECT_EQ(paste(utf8Text), "普通文字");
    EXPECT_EQ(compositor.receives(), (std::map<std::string, int>{})); // never asked itself
    EXPECT_EQ(model.entries().size(), 1u);
}

} // namespace
} // namespace pocket
