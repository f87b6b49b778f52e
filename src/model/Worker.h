#pragma once

#include <functional>

namespace pocket {

// Runs a job off the main thread, for a call that may block for as long as a person takes:
// the key store waits on an unlock prompt. The main thread goes on turning its event loop
// meanwhile (a quit signal is handled at once); the job reaches the model only through
// Scheduler::post.
class Worker {
public:
    virtual ~Worker() = default;
    virtual void run(std::function<void()> job) = 0;
};

} // namespace pocket
