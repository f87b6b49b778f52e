#include "ModelHarness.h"
#include "model/ThreadSaveQueue.h"

#include <cerrno>
#include <gtest/gtest.h>

namespace pocket::test {
namespace {

using Op = FaultyFileSystem::Op;

struct Capturing : ModelHarness {
    std::unique_ptr<PocketModel> model = start(true);
    Capturing() { model->toggleRecording(); }
    void capture(const std::string& text) {
        pasteboard.copyText(text);
        model->capture(pasteboard, "编辑器", "org.example.Editor");
    }
};

TEST(ModelSave, BurstGivesOneWriteAfterTheLastChange) {
    Capturing c;
    c.capture("one");
    c.scheduler.advance(400ms);
    c.capture("two");
    c.scheduler.advance(400ms);
    c.capture("three");

    c.scheduler.advance(1499ms);
    c.saveQueue.runAll();
    EXPECT_EQ(c.fileWrites(), 0);
    c.scheduler.advance(1ms);
    c.saveQueue.runAll();
    EXPECT_EQ(c.fileWrites(), 1);
    EXPECT_EQ(c.storedHistory(), c.model->entries());
    EXPECT_EQ(c.storedHistory().size(), 3u);

    c.scheduler.advance(10s);
    c.saveQueue.runAll();
    EXPECT_EQ(c.fileWrites(), 1);
}

// A job already handed to the queue but not yet started when a newer save is asked for
// must never run: otherwise an older history could be written after a newer one.
TEST(ModelSave, SupersededQueuedJobNeverRuns) {
    Capturing c;
    c.capture("first");
    c.scheduler.advance(1500ms);
    ASSERT_EQ(c.saveQueue.queued(), 1u);
    c.capture("second");
    c.settleSaves();
    EXPECT_EQ(c.saveQueue.jobsRun(), 2);
    EXPECT_EQ(c.fileWrites(), 1);
    EXPECT_EQ(c.storedHistory().size(), 2u);
}

TEST(ModelSave, FlushWritesThePendingStateAtOnce) {
    Capturing c;
    c.capture("quit soon after");
    c.scheduler.advance(500ms);
    c.model->flush();
    EXPECT_EQ(c.fileWrites(), 1);
    EXPECT_EQ(c.storedHistory(), c.model->entries());
    EXPECT_EQ(c.errors.str(), "");

    c.scheduler.advance(5s);
    c.saveQueue.runAll();
    EXPECT_EQ(c.fileWrites(), 1); // the waiting save was cancelled
}

TEST(ModelSave, FailedBackgroundSaveReportsAndPausesRecording) {
    Capturing c;
    c.capture("kept in memory");
    const std::string status = c.model->status();
    c.fs.failAlways(Op::rename, ENOSPC);
    c.settleSaves();

    ASSERT_TRUE(c.model->error());
    const std::string prefix = "保存失败：";
    EXPECT_EQ(c.model->error()->rfind(prefix, 0), 0u);
    EXPECT_GT(c.model->error()->size(), prefix.size());
    EXPECT_FALSE(c.model->recording());
    EXPECT_EQ(c.model->status(), status);
    EXPECT_EQ(c.model->entries().size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(c.historyFile()));

    c.model->toggleRecording();
    EXPECT_TRUE(c.model->recording());
    c.fs.clearAll();
    c.capture("next one");
    c.settleSaves();
    EXPECT_EQ(c.storedHistory().size(), 2u);
}

TEST(ModelSave, FailedFlushWritesOneLineToStandardError) {
    Capturing c;
    c.capture("lost on exit");
    c.fs.failAlways(Op::writeAll, EIO);
    c.model->flush();
    EXPECT_EQ(c.errors.str(), "Pocketwell save failed on exit\n");
    EXPECT_FALSE(c.model->error());
}

TEST(ModelSave, NothingReachesAModelThatIsGone) {
    ModelHarness h;
    auto model = h.start();
    model->toggleRecording();
    h.pasteboard.copyText("pending");
    h.poll();
    h.fs.failAlways(Op::rename, EACCES);
    h.scheduler.advance(1500ms);
    model.reset();
    h.saveQueue.runAll(); // the save still runs on its own copies, fails, and posts back
    h.pasteboard.copyText("after");
    h.scheduler.advance(3s); // the failure report and later timer firings find no model
    EXPECT_EQ(h.saveQueue.jobsRun(), 1);
}

// Saves on a real worker thread while the main thread goes on changing the history; failures
// come back through the scheduler from the worker. Meant to run under ThreadSanitizer too.
TEST(ModelSave, SavesOnAnotherThreadWorkOnTheirOwnCopies) {
    ModelHarness h;
    ThreadSaveQueue queue;
    h.queueOverride = &queue;
    auto model = h.start(true);
    model->toggleRecording();
    for (int i = 0; i < 40; ++i) {
        if (i == 20)
            h.fs.failNext(Op::rename, ENOSPC);
        h.pasteboard.copyText("entry " + std::to_string(i));
        model->capture(h.pasteboard, "编辑器", "org.example.Editor");
        if (i % 4 == 0)
            model->remove(model->entries().back());
        h.scheduler.advance(i % 2 ? 1500ms : 100ms);
        h.scheduler.runPending();
    }
    queue.submitAndWait([] {}); // everything submitted before has finished
    h.scheduler.runPending();
    ASSERT_TRUE(model->error());
    EXPECT_EQ(model->error()->rfind("保存失败：", 0), 0u);
    EXPECT_FALSE(model->recording());

    model->flush();
    EXPECT_EQ(h.errors.str(), "");
    EXPECT_EQ(h.storedHistory(), model->entries());
    model.reset();
    h.scheduler.advance(5s);
    queue.submitAndWait([] {}); // everything submitted before has finished
}

TEST(ModelRecording, SwitchBranches) {
    {
        ModelHarness h;
        auto model = h.start();
        h.pasteboard.denyAccess(true);
        model->toggleRecording();
        EXPECT_FALSE(model->recording());
        EXPECT_EQ(model->error(), "此桌面会话不允许程序在后台读取剪贴板，存芥无法记录。");

        h.pasteboard.denyAccess(false);
        model->toggleRecording();
        EXPECT_TRUE(model->recording());
        EXPECT_EQ(model->status(), "正在记录新的复制内容 · 仅保存在本机");
        EXPECT_TRUE(model->error()); // never cleared by the switch

        h.pasteboard.denyAccess(true); // switching off is always possible
        model->toggleRecording();
        EXPECT_FALSE(model->recording());
        EXPECT_EQ(model->status(), "记录已暂停");
    }
}

} // namespace
} // namespace pocket::test
