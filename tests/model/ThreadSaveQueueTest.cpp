/*
 * These tests drive a queue that hands jobs to a single worker thread, by submit, which does not
 * wait, and submitAndWait, which returns once its job has run. Jobs write to the test's own locals
 * by reference, so a later submitAndWait or the queue's destructor must come before those locals
 * are read. They check the thread's name, the order of jobs, exceptions, nested waits and
 * shutdown.
 */
#include "model/ThreadSaveQueue.h"
#include "config/PocketConfig.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace pocket {
namespace {

TEST(ThreadSaveQueue, NamesItsThreadAfterTheApplication) {
    ThreadSaveQueue queue;
    EXPECT_EQ(queue.name(), std::string(config::appIdentifier) + ".persistence");
    // Linux limits a thread name to 15 bytes and a terminator, hence the 16.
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
    // In the first case "org.pocketwell." is dropped from the front, then the rest is cut to 10 +
    // 1 + 4 = 15 bytes. In the last, "ab" and four three-byte characters make 14 bytes; the next
    // character would end at 17.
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
            // Jobs 0, 50, 100 and 150 pause, so that later jobs pile up behind a slow one.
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
    // The inner call runs on the worker itself: queued behind the job that is waiting for it, it
    // could never start.
    queue.submitAndWait([&] { queue.submitAndWait([&] { inner = true; }); });
    EXPECT_TRUE(inner);
}

TEST(ThreadSaveQueue, DestructionFinishesQueuedJobsFirst) {
    std::atomic<int> finished = 0;
    {
        ThreadSaveQueue queue;
        // Keeps the worker busy so that the ten jobs are still queued when the scope ends and the
        // destructor runs.
        queue.submit([] { std::this_thread::sleep_for(20ms); });
        for (int i = 0; i < 10; ++i)
            queue.submit([&] { ++finished; });
    }
    EXPECT_EQ(finished, 10);
}

} // namespace
} // namespace pocket
