#include "model/ThreadWorker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace pocket::test {
namespace {

// A job that blocks (a key-store call behind an unlock prompt) holds neither the caller nor
// the worker's other jobs.
TEST(ThreadWorker, RunsEachJobOffTheCallingThreadWithoutWaitingForIt) {
    ThreadWorker worker;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<std::thread::id> first, second;
    worker.run([&, released] {
        first.set_value(std::this_thread::get_id());
        released.wait();
    });
    worker.run([&] { second.set_value(std::this_thread::get_id()); });
    auto firstId = first.get_future();
    auto secondId = second.get_future();
    ASSERT_EQ(secondId.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "the second job waited for the first";
    ASSERT_EQ(firstId.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_NE(firstId.get(), std::this_thread::get_id());
    EXPECT_NE(secondId.get(), std::this_thread::get_id());
    release.set_value();
}

// A job that throws does not end the process.
TEST(ThreadWorker, AThrowingJobEndsOnlyItself) {
    ThreadWorker worker;
    std::promise<void> done;
    worker.run([] { throw std::runtime_error("x"); });
    worker.run([&] { done.set_value(); });
    EXPECT_EQ(done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

} // namespace
} // namespace pocket::test
