/*
 * Runs callbacks on a Qt event loop, through one context object that belongs to the thread that
 * built the scheduler. Posted work is queued to that object, and delayed or repeating work becomes
 * a QTimer that is its child, so destroying the scheduler ends both. The handles given out only
 * observe their timer, and cancelling through one stops it.
 */
#include "platform/qt/QtScheduler.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QTimer>

namespace pocket {

namespace {

// The QPointer turns null once the timer is deleted, so cancelling a one-shot that has already
// fired, or cancelling twice, does nothing.
class TimerHandle final : public Cancellable {
public:
    explicit TimerHandle(QTimer* timer) : m_timer(timer) {}
    void cancel() override {
        if (m_timer) {
            m_timer->stop();
            m_timer->deleteLater();
            m_timer.clear();
        }
    }

private:
    QPointer<QTimer> m_timer;
};

// A delay of 1.2 ms becomes 2 ms, and a negative one becomes 0, which fires on the next pass of
// the event loop.
std::chrono::milliseconds toTimerInterval(Scheduler::Duration duration) {
    // Never early: round up to the timer's millisecond resolution.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(duration);
    return ms.count() < 0 ? std::chrono::milliseconds(0) : ms;
}

} // namespace

QtScheduler::QtScheduler() : m_context(std::make_unique<QObject>()) {}

QtScheduler::~QtScheduler() = default;

Scheduler::Duration QtScheduler::now() const {
    return std::chrono::duration_cast<Duration>(
        std::chrono::steady_clock::now().time_since_epoch());
}

void QtScheduler::post(std::function<void()> work) {
    // Queued on the context's thread, whichever thread posts.
    QMetaObject::invokeMethod(m_context.get(), std::move(work), Qt::QueuedConnection);
}

std::shared_ptr<Cancellable> QtScheduler::after(Duration delay, std::function<void()> work) {
    return start(delay, false, std::move(work));
}

std::shared_ptr<Cancellable> QtScheduler::every(Duration interval, std::function<void()> work) {
    return start(interval, true, std::move(work));
}

std::shared_ptr<Cancellable> QtScheduler::start(Duration interval, bool repeat,
                                                std::function<void()> work) {
    auto* timer = new QTimer(m_context.get());
    timer->setTimerType(Qt::PreciseTimer);
    timer->setSingleShot(!repeat);
    timer->setInterval(toTimerInterval(interval));
    // A one-shot schedules its deletion before the work runs; deleteLater waits for the event
    // loop, so the timer and this lambda outlive the call.
    QObject::connect(timer, &QTimer::timeout, timer, [timer, repeat, work = std::move(work)] {
        if (!repeat)
            timer->deleteLater();
        work();
    });
    timer->start();
    return std::make_shared<TimerHandle>(timer);
}

} // namespace pocket
