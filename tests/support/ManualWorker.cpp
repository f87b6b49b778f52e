/*
 * Holds jobs in a queue behind a mutex and runs them, oldest first, on whichever thread calls
 * runAll().
 */
#include "ManualWorker.h"

namespace pocket::test {

void ManualWorker::run(std::function<void()> job) {
    std::lock_guard lock(m_mutex);
    m_jobs.push_back(std::move(job));
}

void ManualWorker::runAll() {
    for (;;) {
        std::function<void()> job;
        {
            std::lock_guard lock(m_mutex);
            if (m_jobs.empty())
                return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        // Runs with the mutex released, so a job may itself call run(); this loop then picks up
        // the new job too.
        job();
    }
}

std::size_t ManualWorker::waiting() const {
    std::lock_guard lock(m_mutex);
    return m_jobs.size();
}

} // namespace pocket::test
