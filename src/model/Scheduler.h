#pragma once

#include "core/Clock.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace pocket {

// A handle to a delayed call or a repeating timer; cancel() stops it (idempotent).
class Cancellable {
public:
    virtual ~Cancellable() = default;
    virtual void cancel() = 0;
};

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

// The serial save queue: jobs run one at a time, in submission order, off the main thread.
class SaveQueue {
public:
    virtual ~SaveQueue() = default;
    virtual void submit(std::function<void()> job) = 0;
    // Submits and blocks until the job (and everything before it) has finished.
    virtual void submitAndWait(std::function<void()> job) = 0;
};

// The clear-history confirmation: answers the index of the chosen button (the first is the
// default, answered by Return), or -1 when dismissed otherwise.
class Confirmation {
public:
    virtual ~Confirmation() = default;
    virtual int ask(const std::string& message, const std::string& informative,
                    const std::vector<std::string>& buttons) = 0;
};

// The wall clock for entry dates, as seconds since 2001-01-01 UTC.
class WallClock {
public:
    virtual ~WallClock() = default;
    virtual double now() const = 0;
};

class SystemWallClock final : public WallClock {
public:
    double now() const override { return currentTimestamp(); }
};

} // namespace pocket
