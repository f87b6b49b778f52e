#include "ThreadWorker.h"

#include <thread>

namespace pocket {

void ThreadWorker::run(std::function<void()> job) {
    std::thread([job = std::move(job)] {
        try {
            job();
        } catch (...) {
            // A job hands its outcome back itself; nothing may end the process from here.
        }
    }).detach();
}

} // namespace pocket
