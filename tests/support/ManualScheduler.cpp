/*
 * Runs scheduled work on a clock that moves only inside advance(), on the calling thread. post(),
 * after() and every() each put an Event in one list; advance() repeatedly takes the earliest,
 * brings the clock to its due time and runs it, until none is due by the target. The list owns the
 * events, while callers hold only handles that can mark one as cancelled.
 */
#include "ManualScheduler.h"

#include <algorithm>
#include <atomic>

namespace pocket::test {

struct ManualScheduler::Event {
    Duration due;
    Duration interval; // zero: runs once
    std::uint64_t sequence;
    std::function<void()> work;
    std::atomic<bool> cancelled{false};
};

class ManualScheduler::Handle : public Cancellable {
public:
    explicit Handle(std::weak_ptr<Event> event) : m_event(std::move(event)) {}
    void cancel() override {
        if (auto e = m_event.lock())
            e->cancelled = true;
    }

private:
    // Weak, so a handle kept after a single run finds nothing and cancel() has no effect.
    std::weak_ptr<Event> m_event;
};

ManualScheduler::ManualScheduler() = default;
ManualScheduler::~ManualScheduler() = default;

Scheduler::Duration ManualScheduler::now() const {
    std::lock_guard lock(m_mutex);
    return m_now;
}

std::shared_ptr<ManualScheduler::Event> ManualScheduler::schedule(Duration due, Duration interval,
                                                                  std::function<void()> work) {
    auto event = std::make_shared<Event>();
    event->due = due;
    event->interval = interval;
    event->work = std::move(work);
    std::lock_guard lock(m_mutex);
    event->sequence = m_sequence++;
    m_events.push_back(event);
    return event;
}

void ManualScheduler::post(std::function<void()> work) {
    Duration at;
    {
        std::lock_guard lock(m_mutex);
        at = m_now;
    }
    schedule(at, Duration::zero(), std::move(work));
}

std::shared_ptr<Cancellable> ManualScheduler::after(Duration delay, std::function<void()> work) {
    return std::make_shared<Handle>(
        schedule(now() + std::max(delay, Duration::zero()), Duration::zero(), std::move(work)));
}

std::shared_ptr<Cancellable> ManualScheduler::every(Duration interval, std::function<void()> work) {
    // At least one tick, since an interval of zero marks an event that runs once.
    interval = std::max(interval, Duration(1));
    return std::make_shared<Handle>(schedule(now() + interval, interval, std::move(work)));
}

void ManualScheduler::advance(Duration duration) {
    // Fixed before anything runs; work scheduled meanwhile still runs in this call if it is due by
    // then. With every(10) set at 0, advance(25) runs it at 10 and 20 and leaves the clock at 25.
    const Duration target = now() + std::max(duration, Duration::zero());
    for (;;) {
        std::shared_ptr<Event> next;
        {
            std::lock_guard lock(m_mutex);
            // Cancelling only sets a flag; the event leaves the list here.
            std::erase_if(m_events, [](const auto& e) { return e->cancelled.load(); });
            auto it = std::min_element(
                m_events.begin(), m_events.end(), [](const auto& a, const auto& b) {
                    return a->due != b->due ? a->due < b->due : a->sequence < b->sequence;
                });
            if (it == m_events.end() || (*it)->due > target)
                break;
            next = *it;
            m_now = std::max(m_now, next->due);
            if (next->interval == Duration::zero()) {
                m_events.erase(it);
            } else {
                // Counted from the due time, so repeats do not drift. The new sequence number puts
                // it behind work already waiting for that same time.
                next->due += next->interval;
                next->sequence = m_sequence++;
            }
            ++m_wakeUps;
        }
        // Runs outside the lock, as the work may itself call now(), after() or post(), which take
        // it.
        next->work();
    }
    std::lock_guard lock(m_mutex);
    m_now = target;
}

std::size_t ManualScheduler::pendingCount() const {
    std::lock_guard lock(m_mutex);
    return std::count_if(m_events.begin(), m_events.end(),
                         [](const auto& e) { return !e->cancelled.load(); });
}

std::uint64_t ManualScheduler::wakeUps() const {
    std::lock_guard lock(m_mutex);
    return m_wakeUps;
}

int ManualScheduler::timerCount() const {
    std::lock_guard lock(m_mutex);
    return static_cast<int>(std::count_if(m_events.begin(), m_events.end(), [](const auto& e) {
        return !e->cancelled.load() && e->interval != Duration::zero();
    }));
}

} // namespace pocket::test
