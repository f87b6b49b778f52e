#include "platform/qt/QtScheduler.h"
#include "platform/qt/ThreadSaveQueue.h"

#include "DesktopFixture.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace pocket {
namespace {

using testing::waitUntil;

TEST(QtScheduler, PostRunsOnTheMainThreadLaterEvenFromOtherThreads) {
    QtScheduler scheduler;
    std::vector<int> order;
    bool mainThread = true;
    scheduler.post([&] { order.push_back(1); });
    EXPECT_TRUE(order.empty()) << "post must not run inline";
    std::thread other([&] {
        scheduler.post([&] {
            mainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
            order.push_back(2);
        });
    });
    other.join();
    ASSERT_TRUE(waitUntil([&] { return order.size() == 2; }));
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_TRUE(mainThread);
}

TEST(QtScheduler, AfterRunsOnceNotEarlyAndCancelStopsIt) {
    QtScheduler scheduler;
    int fired = 0;
    const auto start = scheduler.now();
    Scheduler::Duration firedAt{};
    auto handle = scheduler.after(30ms, [&] {
        ++fired;
        firedAt = scheduler.now();
    });
    int cancelledFired = 0;
    scheduler.after(10ms, [&] { ++cancelledFired; })->cancel();
    ASSERT_TRUE(waitUntil([&] { return fired == 1; }));
    EXPECT_GE(firedAt - start, 30ms);
    // Dropping or cancelling the handle of a finished call is harmless.
    handle->cancel();
    handle.reset();
    int later = 0;
    scheduler.after(20ms, [&] { ++later; }); // handle dropped at once: still runs
    ASSERT_TRUE(waitUntil([&] { return later == 1; }));
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(cancelledFired, 0);
}

TEST(QtScheduler, EveryRepeatsUntilCancelledEvenFromItsOwnWork) {
    QtScheduler scheduler;
    int ticks = 0;
    std::shared_ptr<Cancellable> handle;
    handle = scheduler.every(5ms, [&] {
        if (++ticks == 3)
            handle->cancel();
    });
    ASSERT_TRUE(waitUntil([&] { return ticks == 3; }));
    int other = 0;
    scheduler.after(40ms, [&] { ++other; });
    ASSERT_TRUE(waitUntil([&] { return other == 1; }));
    EXPECT_EQ(ticks, 3);
}

TEST(QtScheduler, NowIsMonotonic) {
    QtScheduler scheduler;
    auto previous = scheduler.now();
    for (int i = 0; i < 1000; ++i) {
        const auto next = scheduler.now();
        ASSERT_GE(next, previous);
        previous = next;
    }
}

TEST(ThreadSaveQueue, NamesItsThreadAfterTheApplication) {
    ThreadSaveQueue queue;
    EXPECT_EQ(queue.name(), std::string(POCKET_APP_IDENTIFIER) + ".persistence");
    char name[16] = {};
    std::thread::id worker;
    queue.submitAndWait([&] {
        pthread_getname_np(pthread_self(), name, sizeof name);
        worker = std::this_thread::get_id();
    });
    EXPECT_EQ(std::string(name), queue.threadName());
    EXPECT_NE(worker, std::this_thread::get_id());
}

TEST(ThreadSaveQueue, ThreadNamesKeepTheMostTellingFifteenBytes) {
    const std::pair<const char*, const char*> cases[] = {
        {"org.pocketwell.Pocketwell.persistence", "Pocketwell.pers"},
        {"short.queue", "short.queue"},
        {"a.b.c.d", "a.b.c.d"},
        {"nodotsbutfartoolong", "nodotsbutfartoo"},
        {"org.example.ab存芥存芥存芥.persistence", "ab存芥存芥"}, // never inside a character
    };
    for (const auto& [full, shown] : cases)
        EXPECT_EQ(ThreadSaveQueue::threadNameFor(full), shown) << full;
}

TEST(ThreadSaveQueue, RunsJobsInOrderAndWaitCoversEverythingBefore) {
    ThreadSaveQueue queue;
    std::vector<int> done; // only touched on the worker until submitAndWait returns
    for (int i = 0; i < 200; ++i)
        queue.submit([&done, i] {
            if (i % 50 == 0)
                std::this_thread::sleep_for(1ms);
            done.push_back(i);
        });
    queue.submitAndWait([&] { done.push_back(200); });
    ASSERT_EQ(done.size(), 201u);
    for (int i = 0; i <= 200; ++i)
        EXPECT_EQ(done[i], i);
}

TEST(ThreadSaveQueue, ExceptionsReachTheWaiterAndDoNotStopTheQueue) {
    ThreadSaveQueue queue;
    queue.submit([] { throw std::runtime_error("dropped"); });
    EXPECT_THROW(queue.submitAndWait([] { throw std::runtime_error("handed back"); }),
                 std::runtime_error);
    bool ran = false;
    queue.submitAndWait([&] { ran = true; });
    EXPECT_TRUE(ran);
}

TEST(ThreadSaveQueue, WaitFromInsideAJobDoesNotDeadlock) {
    ThreadSaveQueue queue;
    bool inner = false;
    queue.submitAndWait([&] { queue.submitAndWait([&] { inner = true; }); });
    EXPECT_TRUE(inner);
}

TEST(ThreadSaveQueue, DestructionFinishesQueuedJobsFirst) {
    std::atomic<int> finished = 0;
    {
        ThreadSaveQueue queue;
        queue.submit([] { std::this_thread::sleep_for(20ms); });
        for (int i = 0; i < 10; ++i)
            queue.submit([&] { ++finished; });
    }
    EXPECT_EQ(finished, 10);
}

} // namespace
} // namespace pocket

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
