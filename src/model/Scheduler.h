#pragma once

#include "model/Cancellable.h"

#include <chrono>
#include <functional>
#include <memory>

namespace pocket {

// The main thread's event loop, with a monotonic clock. post() may be called from any thread;
// everything else on the main thread only.
class Scheduler {
public:
    using Duration = std::chrono::nanoseconds;
    virtual ~Scheduler() = default;
    virtual Duration now() const = 0; // monotonic
    // Runs `work` on the main thread after the current event.
    virtual void post(std::function<void()> work) = 0;
    virtual std::shared_ptr<Cancellable> after(Duration delay, std::function<void()> work) = 0;
    virtual std::shared_ptr<Cancellable> every(Duration interval, std::function<void()> work) = 0;
};

} // namespace pocket
