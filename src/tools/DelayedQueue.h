#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

namespace pocket::detail {

// One background thread that runs short work items at a later time. A cancelled item that has
// not started never runs. Items must not block: they only send signals.
class DelayedQueue {
public:
    using Clock = std::chrono::steady_clock;
    using Token = std::uint64_t;

    // Process-wide queue; its thread lives until the process ends.
    static DelayedQueue& shared();

    Token schedule(Clock::duration delay, std::function<void()> work);
    void cancel(Token token);

private:
    DelayedQueue();
    void loop();

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<std::pair<Clock::time_point, Token>, std::function<void()>> m_items;
    Token m_next = 1;
};

} // namespace pocket::detail
