/*
 * These tests run a scheduler on the real Qt event loop and check where and when its work runs:
 * posted, delayed or repeated. The work changes locals captured by reference, and waitUntil gives
 * it the chance to run before the results are read. Lower bounds on time are checked exactly,
 * upper bounds only through the wait's own limit.
 */
#include "platform/qt/QtScheduler.h"

#include "DesktopFixture.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace pocket {
namespace {

using test::waitUntil;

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
    // After the join both posts have been made, the first before the thread even started, so the
    // expected order 1, 2 is fixed.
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
    // Due at 10 ms, well before the 30 ms call awaited next, so a cancel without effect would have
    // shown by then.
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
    // Declared before every() is called because the work captures it by reference and cancels
    // through it on the third tick.
    std::shared_ptr<Cancellable> handle;
    handle = scheduler.every(5ms, [&] {
        if (++ticks == 3)
            handle->cancel();
    });
    ASSERT_TRUE(waitUntil([&] { return ticks == 3; }));
    int other = 0;
    // In 40 ms a timer of 5 ms could tick about eight times more, so a repetition that survived
    // its cancel would push ticks past 3.
    scheduler.after(40ms, [&] { ++other; });
    ASSERT_TRUE(waitUntil([&] { return other == 1; }));
    EXPECT_EQ(ticks, 3);
}

TEST(QtScheduler, NowIsMonotonic) {
    QtScheduler scheduler;
    auto previous = scheduler.now();
    for (int i = 0; i < 1000; ++i) {
        const auto next = scheduler.now();
        // Equal readings are allowed, as two calls may fall within one clock step.
        ASSERT_GE(next, previous);
        previous = next;
    }
}

} // namespace
} // namespace pocket
