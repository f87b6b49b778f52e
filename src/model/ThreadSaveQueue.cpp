#include "model/ThreadSaveQueue.h"

#include <pthread.h>

#include <exception>
#include <future>

namespace pocket {

namespace {
constexpr std::size_t threadNameBytes = 15; // Linux: 16 including the terminating NUL
}

std::string ThreadSaveQueue::threadNameFor(const std::string& name) {
    // A reverse-DNS label loses its domain first ("org.pocketwell.Pocketwell.persistence"
    // shows as "Pocketwell.pers"): the leading parts tell least about the thread.
    std::string shown = name;
    for (;;) {
        if (shown.size() <= threadNameBytes)
            return shown;
        const auto dot = shown.find('.');
        // Keep the last two parts (the program's name and the queue's purpose).
        if (dot == std::string::npos || shown.find('.', dot + 1) == std::string::npos)
            break;
        shown.erase(0, dot + 1);
    }
    std::size_t cut = threadNameBytes;
    // Never cut inside a UTF-8 sequence.
    while (cut > 0 && (static_cast<unsigned char>(shown[cut]) & 0xc0) == 0x80)
        --cut;
    return shown.substr(0, cut);
}

ThreadSaveQueue::ThreadSaveQueue(std::string name)
    : m_name(std::move(name)), m_threadName(threadNameFor(m_name)), m_worker([this] { run(); }) {}

ThreadSaveQueue::~ThreadSaveQueue() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    m_worker.join();
}

void ThreadSaveQueue::submit(std::function<void()> job) {
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
}

void ThreadSaveQueue::submitAndWait(std::function<void()> job) {
    if (std::this_thread::get_id() == m_worker.get_id()) {
        // From a job of this queue: everything before it has already run.
        job();
        return;
    }
    std::packaged_task<void()> task(std::move(job));
    std::future<void> done = task.get_future();
    submit([&task] { task(); });
    done.get();
}

void ThreadSaveQueue::run() {
    pthread_setname_np(pthread_self(), m_threadName.c_str());
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            if (m_jobs.empty())
                return; // stopping, and every submitted job has run
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        try {
            job();
        } catch (...) {
        }
    }
}

} // namespace pocket
