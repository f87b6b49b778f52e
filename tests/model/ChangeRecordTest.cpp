/*
 * Drives the model mostly through a fake pasteboard that holds a record of each copy until
 * deliverChanges() hands it over. Between copy and delivery the tests bring another application
 * forward, switch recording or copy again, which separates what was true at the copy from what is
 * true at delivery. The outcome is read back from the entries, the status line and the count of
 * content reads.
 */
#include "ModelHarness.h"

#include <gtest/gtest.h>

namespace pocket::test {
namespace {

using Texts = std::vector<std::string>;

// A backend that reports each change as it happens; the model records while the test drives.
struct Watched : ModelHarness {
    // Declared in the derived struct, so it is destroyed before the fake services of the base that
    // it works with.
    std::unique_ptr<PocketModel> model;
    // Reporting is switched on before start(), so the model finds a reporting backend when it is
    // built. The model starts paused, hence the one toggle, and copies belong to 编辑器 until a test
    // brings something else forward.
    Watched() {
        pasteboard.reportChanges(true);
        model = start();
        model->toggleRecording();
        workspace.bringToFront(std::string("编辑器"), std::string("org.example.Editor"));
    }
    // Joins text and source, so one comparison checks the order, the content and the application
    // each entry was credited to.
    Texts texts() const {
        Texts out;
        for (const auto& e : model->entries())
            out.push_back(e.text() + " @" + e.source);
        return out;
    }
};

TEST(ModelChangeRecords, EachChangeIsJudgedByTheApplicationInFrontWhenItHappened) {
    Watched w;
    ASSERT_TRUE(w.pasteboard.watched());
    w.pasteboard.copyText("first");
    // The switch falls between copy and delivery: "first" arrives while 终端 is in front but must
    // still be credited to 编辑器. The later copies repeat the pattern with other applications.
    w.workspace.bringToFront(std::string("终端"), std::string("org.example.Terminal"));
    w.pasteboard.deliverChanges();
    w.pasteboard.copyText("second");
    w.workspace.bringToFront(std::string("KeePassXC"), std::string("org.keepassxc.KeePassXC"));
    w.pasteboard.deliverChanges();
    // Copied in the password manager; the user switches away before the owner has answered.
    w.pasteboard.copyText("hunter2");
    w.workspace.bringToFront(std::string("编辑器"), std::string("org.example.Editor"));
    w.pasteboard.deliverChanges();
    w.pasteboard.copyText("third");
    w.pasteboard.deliverChanges();

    EXPECT_EQ(w.texts(), (Texts{"third @编辑器", "second @终端", "first @编辑器"}));
    EXPECT_EQ(w.pasteboard.contentReads(), 3); // the secret was never asked for
    EXPECT_EQ(w.model->status(), "已记录 · 3 条");
}

TEST(ModelChangeRecords, ASupersededChangeIsDroppedNotMisread) {
    Watched w;
    w.pasteboard.copyText("replaced before it was read");
    w.workspace.bringToFront(std::string("终端"), std::string("org.example.Terminal"));
    // Replaces the content while the first record is still waiting, so that record no longer has
    // anything to read.
    w.pasteboard.copyText("latest");
    // Both records are handed over, but just the second leads to a content read and an entry.
    ASSERT_EQ(w.pasteboard.deliverChanges(), 2);
    EXPECT_EQ(w.texts(), Texts{"latest @终端"});
    EXPECT_EQ(w.pasteboard.contentReads(), 1);
    ASSERT_EQ(w.pasteboard.delivered().size(), 2u);
    EXPECT_FALSE(w.pasteboard.delivered()[0].representation);
}

TEST(ModelChangeRecords, RecordingOffMeansNothingIsFetched) {
    struct Case {
        const char* name;
        std::function<void(Watched&)> around; // runs between the copy and its delivery
        // Watched begins with recording on, so the single toggle before the copy switches it off.
        bool offAtCopy;
        // Counted apart from the entries: in the last case the content is fetched once and still
        // yields no entry.
        int reads;
    };
    const Case cases[] = {
        {"off when copied and delivered", [](Watched&) {}, true, 0},
        {"switched off before the owner answered", [](Watched& w) { w.model->toggleRecording(); },
         false, 0},
        // The plan is asked after switching on, but the change is older than the switch.
        {"switched on before the owner answered", [](Watched& w) { w.model->toggleRecording(); },
         true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Watched w;
        if (c.offAtCopy)
            w.model->toggleRecording();
        w.pasteboard.copyText("not recorded");
        c.around(w);
        w.pasteboard.deliverChanges();
        EXPECT_TRUE(w.model->entries().empty());
        EXPECT_EQ(w.pasteboard.contentReads(), c.reads);
    }
}

TEST(ModelChangeRecords, OwnWritesAreNeitherReportedNorCapturedAndSupersedeWaitingChanges) {
    Watched w;
    w.pasteboard.copyText("kept");
    w.pasteboard.deliverChanges();
    // Moves time on, so that an entry refreshed by the copy-back would carry a later date than the
    // one kept here.
    w.clock.advance(10);
    // A copy rather than a reference, because it has to preserve the state from before the
    // copy-back.
    const PocketEntry kept = w.model->entries().at(0);

    w.pasteboard.copyText("foreign, still waiting");
    const auto before = w.pasteboard.changeCount();
    w.model->copy(kept, false);
    EXPECT_GT(w.pasteboard.changeCount(), before); // counted at once
    // Hands over the foreign record, whose content the model's own write has already replaced, so
    // no entry comes of it.
    w.pasteboard.deliverChanges();
    // Lets the 750 ms timer fire too, so a capture by polling would also show up.
    w.poll();
    ASSERT_EQ(w.model->entries().size(), 1u);
    EXPECT_EQ(w.model->entries()[0], kept);         // not refreshed by its own copy-back
    EXPECT_EQ(w.pasteboard.delivered().size(), 2u); // the own write is not among them

    w.pasteboard.copyText("next");
    w.pasteboard.deliverChanges();
    EXPECT_EQ(w.texts(), (Texts{"next @编辑器", "kept @编辑器"}));
}

TEST(ModelChangeRecords, OwnersThatFailRecordNothingAndTheNextCopyIsRecorded) {
    struct Case {
        const char* name;
        FakePasteboard::Contents contents;
        int reads;
    };
    const Case cases[] = {
        {"owner stalls", {"stalled", std::nullopt, std::nullopt, {}, true, false}, 0},
        {"type list unreadable", {"hunter2", std::nullopt, std::nullopt, {}, false, true}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Watched w;
        // Both failures come before any content is read, so the count stays 0 and the status
        // remains the one set when recording was switched on.
        w.pasteboard.copy(c.contents);
        w.pasteboard.deliverChanges();
        EXPECT_TRUE(w.model->entries().empty());
        EXPECT_EQ(w.pasteboard.contentReads(), c.reads);
        EXPECT_EQ(w.model->status(), "正在记录新的复制内容 · 仅保存在本机");
        w.pasteboard.copyText("after");
        w.pasteboard.deliverChanges();
        EXPECT_EQ(w.texts(), Texts{"after @编辑器"});
    }
}

TEST(ModelChangeRecords, IdleWakesOnlyForTheRetentionPass) {
    for (const bool reporting : {false, true}) {
        SCOPED_TRACE(reporting ? "reported" : "polled");
        ModelHarness h;
        h.pasteboard.reportChanges(reporting);
        auto model = h.start();
        model->toggleRecording();
        // Taken after start-up and the toggle, so their wake-ups do not count.
        const auto before = h.scheduler.wakeUps();
        // Ten minutes are 600 s: 600 / 0.75 gives 800 firings when polling, against one pass a
        // minute when changes are reported.
        h.scheduler.advance(std::chrono::minutes(10));
        const auto wakeUps = h.scheduler.wakeUps() - before;
        // Each firing and the step it posts: 2 x 800 polls, or 2 x 10 passes.
        EXPECT_EQ(wakeUps, reporting ? 20u : 1600u);
    }
}

TEST(ModelChangeRecords, TheModelStopsListeningWhenItGoes) {
    ModelHarness h;
    h.pasteboard.reportChanges(true);
    auto model = h.start();
    EXPECT_TRUE(h.pasteboard.watched());
    // Destroying the model has to withdraw its listener. With nobody watching, the next copy
    // leaves no waiting record.
    model.reset();
    EXPECT_FALSE(h.pasteboard.watched());
    h.pasteboard.copyText("after the model"); // must not reach a listener that is gone
    EXPECT_EQ(h.pasteboard.waitingChanges(), 0u);
}

} // namespace
} // namespace pocket::test
