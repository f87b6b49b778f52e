#include "tools/DelayedQueue.h"

#include <thread>

namespace pocket::detail {

DelayedQueue& DelayedQueue::shared() {
    // Never destroyed: a runner may still schedule work while static objects are torn down.
    static DelayedQueue* queue = new DelayedQueue;
    return *queue;
}

DelayedQueue::DelayedQueue() {
    std::thread([this] { loop(); }).detach();
}

DelayedQueue::Token DelayedQueue::schedule(Clock::duration delay, std::function<void()> work) {
    std::lock_guard guard(m_mutex);
    Token token = m_next++;
    m_items.emplace(std::pair(Clock::now() + delay, token), std::move(work));
    m_changed.notify_one();
    return token;
}

void DelayedQueue::cancel(Token token) {
    std::lock_guard guard(m_mutex);
    for (auto it = m_items.begin(); it != m_items.end(); ++it) {
        if (it->first.second == token) {
            m_items.erase(it);
            return;
        }
    }
}

void DelayedQueue::loop() {
    std::unique_lock guard(m_mutex);
    for (;;) {
        if (m_items.empty()) {
            m_changed.wait(guard);
            continue;
        }
        auto first = m_items.begin();
        // A copy: wait_until reads the deadline while another thread may erase the item.
        const Clock::time_point deadline = first->first.first;
        if (Clock::now() < deadline) {
            m_changed.wait_until(guard, deadline);
            continue;
        }
        std::function<void()> work = std::move(first->second);
        m_items.erase(first);
        guard.unlock();
        try {
            work();
        } catch (...) {
            // A failed signal must not end the queue for every later run.
        }
        guard.lock();
    }
}

} // namespace pocket::detail
