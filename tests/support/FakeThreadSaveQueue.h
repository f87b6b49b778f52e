#pragma once

#include "model/Scheduler.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace pocket::test {

// A serial save queue on a real worker thread, as production has, for tests that check what
// crosses between the threads. Jobs run in submission order; the destructor finishes them.
class FakeThreadSaveQueue : public SaveQueue {
public:
    FakeThreadSaveQueue();
    ~FakeThreadSaveQueue() override;

    void submit(std::function<void()> job) override;
    void submitAndWait(std::function<void()> job) override;
    void waitUntilIdle(); // every job submitted so far has finished
    int jobsRun() const;

private:
    void run();

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::function<void()>> m_jobs;
    bool m_busy = false;
    bool m_stopping = false;
    int m_run = 0;
    std::thread m_worker;
};

} // namespace pocket::test
