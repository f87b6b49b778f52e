#pragma once

#include "model/SaveQueue.h"

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace pocket::test {

// The serial save queue under the test's control: jobs wait until runAll() (or runNext()).
// submitAndWait() runs everything queued, then the job, inline.
class ManualSaveQueue : public SaveQueue {
public:
    void submit(std::function<void()> job) override;
    void submitAndWait(std::function<void()> job) override;

    void runAll();
    bool runNext();
    std::size_t queued() const;
    int jobsRun() const { return m_run; }

private:
    mutable std::mutex m_mutex;
    std::deque<std::function<void()>> m_jobs;
    int m_run = 0;
};

} // namespace pocket::test
