#pragma once

#include "model/Worker.h"

namespace pocket {

// The production worker: each job on a thread of its own, detached. A job may still be
// waiting when the process ends (a quit while the unlock prompt is up): the process then
// ends without running destructors the job could still be using (see PocketwellEntry).
class ThreadWorker final : public Worker {
public:
    void run(std::function<void()> job) override;
};

} // namespace pocket
