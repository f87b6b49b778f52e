#pragma once

#include "model/Scheduler.h"

#include <memory>

class QObject;

namespace pocket {

// The Qt event loop of the thread that creates it (the main thread), with the monotonic
// steady clock. Delayed calls and repeating timers are QTimers; dropping the handle does not
// stop them, cancel() does.
class QtScheduler final : public Scheduler {
public:
    QtScheduler();
    ~QtScheduler() override;

    Duration now() const override;
    void post(std::function<void()> work) override;
    std::shared_ptr<Cancellable> after(Duration delay, std::function<void()> work) override;
    std::shared_ptr<Cancellable> every(Duration interval, std::function<void()> work) override;

private:
    std::shared_ptr<Cancellable> start(Duration interval, bool repeat, std::function<void()> work);
    std::unique_ptr<QObject> m_context;
};

} // namespace pocket
