/*
 * Runs jobs one at a time on its own thread, passing them through a deque guarded by one mutex. A
 * single condition variable serves both directions: it wakes the worker for new jobs or stopping,
 * and waitUntilIdle() when a job ends.
 */
#include "FakeThreadSaveQueue.h"

#include <future>

namespace pocket::test {

FakeThreadSaveQueue::FakeThreadSaveQueue() : m_worker([this] { run(); }) {}

FakeThreadSaveQueue::~FakeThreadSaveQueue() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    m_worker.join();
}

void FakeThreadSaveQueue::submit(std::function<void()> job) {
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
    }
    m_changed.notify_all();
}

void FakeThreadSaveQueue::submitAndWait(std::function<void()> job) {
    std::promise<void> done;
    submit([&] {
        job();
        done.set_value();
    });
    done.get_future().wait();
}

void FakeThreadSaveQueue::waitUntilIdle() {
    std::unique_lock lock(m_mutex);
    // An empty deque is not enough: the running job has already been taken out of it.
    m_changed.wait(lock, [this] { return m_jobs.empty() && !m_busy; });
}

int FakeThreadSaveQueue::jobsRun() const {
    std::lock_guard lock(m_mutex);
    return m_run;
}

void FakeThreadSaveQueue::run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
        if (m_jobs.empty())
            return; // stopping, and everything submitted has run
        auto job = std::move(m_jobs.front());
        m_jobs.pop_front();
        m_busy = true;
        // Unlocked while the job runs, so that it can submit further jobs.
        lock.unlock();
        job();
        lock.lock();
        m_busy = false;
        ++m_run;
        m_changed.notify_all();
    }
}

} // namespace pocket::test
