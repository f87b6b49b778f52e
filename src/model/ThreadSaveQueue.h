#pragma once

#include "config/PocketConfig.h"
#include "model/SaveQueue.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace pocket {

// The production save queue: one worker thread that runs the jobs in submission order. Destruction
// finishes every job already submitted, then joins. A job that throws from submit() is dropped
// without a word (nothing is logged); submitAndWait() hands the exception to its caller.
class ThreadSaveQueue final : public SaveQueue {
public:
    // The default name is AppIdentifier followed by ".persistence".
    explicit ThreadSaveQueue(std::string name = std::string(config::appIdentifier) +
                                                ".persistence");
    ~ThreadSaveQueue() override;
    ThreadSaveQueue(const ThreadSaveQueue&) = delete;
    ThreadSaveQueue& operator=(const ThreadSaveQueue&) = delete;

    void submit(std::function<void()> job) override;
    void submitAndWait(std::function<void()> job) override;

    const std::string& name() const { return m_name; }
    // What the operating system shows for the thread: at most 15 bytes.
    const std::string& threadName() const { return m_threadName; }
    static std::string threadNameFor(const std::string& name);

private:
    void run();

    std::string m_name;
    std::string m_threadName;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    bool m_stopping = false;
    std::thread m_worker;
};

} // namespace pocket
