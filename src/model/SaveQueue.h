#pragma once

#include <functional>

namespace pocket {

// The serial save queue: jobs run one at a time, in submission order, off the main thread.
class SaveQueue {
public:
    virtual ~SaveQueue() = default;
    virtual void submit(std::function<void()> job) = 0;
    // Submits and blocks until the job (and everything before it) has finished.
    virtual void submitAndWait(std::function<void()> job) = 0;
};

} // namespace pocket
