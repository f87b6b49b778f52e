/*
 * Keeps submitted jobs in a deque and runs them, oldest first, on whichever thread calls
 * runNext(), runAll() or submitAndWait().
 */
#include "ManualSaveQueue.h"

namespace pocket::test {

void ManualSaveQueue::submit(std::function<void()> job) {
    std::lock_guard lock(m_mutex);
    m_jobs.push_back(std::move(job));
}

bool ManualSaveQueue::runNext() {
    std::function<void()> job;
    {
        // The lock ends before the job runs, so a job can submit another, which runAll() then also
        // runs.
        std::lock_guard lock(m_mutex);
        if (m_jobs.empty())
            return false;
        job = std::move(m_jobs.front());
        m_jobs.pop_front();
    }
    job();
    ++m_run;
    return true;
}

void ManualSaveQueue::runAll() {
    while (runNext()) {
    }
}

void ManualSaveQueue::submitAndWait(std::function<void()> job) {
    runAll();
    job();
    ++m_run;
}

std::size_t ManualSaveQueue::queued() const {
    std::lock_guard lock(m_mutex);
    return m_jobs.size();
}

} // namespace pocket::test
