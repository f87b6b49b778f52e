#pragma once

#include "model/Scheduler.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace pocket::test {

// The main thread's event loop under the test's control: time moves only in advance().
// post() is safe from any thread; the work runs at the next advance() or runPending().
class ManualScheduler : public Scheduler {
public:
    ManualScheduler();
    ~ManualScheduler() override;

    // Runs everything that falls due up to now + `duration`, in time order (posted work at the
    // moment it was posted, ties in the order they were scheduled), then sets the clock there.
    void advance(Duration duration);
    // Runs posted work and whatever is due now, including work that this queues.
    void runPending() { advance(Duration::zero()); }

    std::size_t pendingCount() const; // posted work, delayed calls and live timers
    int timerCount() const;           // live repeating timers
    std::uint64_t wakeUps() const;    // how many times work has run: each is a wake-up of the loop

    Duration now() const override;
    void post(std::function<void()> work) override;
    std::shared_ptr<Cancellable> after(Duration delay, std::function<void()> work) override;
    std::shared_ptr<Cancellable> every(Duration interval, std::function<void()> work) override;

private:
    struct Event;
    class Handle;
    std::shared_ptr<Event> schedule(Duration due, Duration interval, std::function<void()> work);

    mutable std::mutex m_mutex;
    Duration m_now{0};
    std::uint64_t m_sequence = 0;
    std::uint64_t m_wakeUps = 0;
    std::vector<std::shared_ptr<Event>> m_events;
};

} // namespace pocket::test
