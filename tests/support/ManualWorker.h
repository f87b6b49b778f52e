#pragma once

#include "model/Worker.h"

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace pocket::test {

// The worker under the test's control: jobs wait until runAll(), as a key-store call waits
// on an unlock prompt.
class ManualWorker : public Worker {
public:
    void run(std::function<void()> job) override;

    void runAll();
    std::size_t waiting() const;

private:
    mutable std::mutex m_mutex;
    std::deque<std::function<void()>> m_jobs;
};

} // namespace pocket::test
