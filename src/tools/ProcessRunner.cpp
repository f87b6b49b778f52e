/*
 * Spawns a program with its output and error on one pipe, collects what it writes and reports how
 * it ended. execute gives each call a fresh runner on a detached thread and delivers the result
 * through a future; run spawns the child, starts the time limit, reads until State::readAll stops,
 * then reaps the child. Stop requests, the time limit and the output limit all meet in
 * State::cancel, which raises flags and signals the child. The State's lock guards those flags and
 * the child pointer between the running thread, the caller and the DelayedQueue thread.
 */
#include "tools/ProcessRunner.h"

#include "tools/DelayedQueue.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace pocket {

namespace {

using detail::DelayedQueue;

class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : m_fd(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return m_fd; }
    void reset() {
        if (m_fd >= 0)
            ::close(m_fd); // a failing close is of no consequence here
        m_fd = -1;
    }

private:
    int m_fd;
};

[[noreturn]] void throwErrno(int error) { throw std::system_error(error, std::generic_category()); }

// A started child, addressed through its pidfd (Linux >= 5.3): the descriptor keeps naming this
// process after it exits, so a signal can never reach a later process that reuses the pid.
class Child {
public:
    Child(pid_t pid, int pidfd) : m_pid(pid), m_pidfd(pidfd) {}
    pid_t pid() const { return m_pid; }
    int pidfd() const { return m_pidfd.get(); }
    // A pidfd turns readable when the process has terminated.
    bool running() const {
        pollfd entry{m_pidfd.get(), POLLIN, 0};
        // Zero means nothing was ready, so the child still runs; an exited child counts as gone
        // even before it is reaped.
        return ::poll(&entry, 1, 0) == 0;
    }
    void signal(int number) const {
        ::syscall(SYS_pidfd_send_signal, m_pidfd.get(), number, nullptr, 0u);
    }

private:
    pid_t m_pid;
    FileDescriptor m_pidfd;
};

DelayedQueue::Clock::duration toDuration(double seconds) {
    // Written as a negation so that NaN, like zero and negative values, becomes no delay instead
    // of reaching the integer conversion.
    if (!(seconds > 0))
        return DelayedQueue::Clock::duration::zero();
    return std::chrono::duration_cast<DelayedQueue::Clock::duration>(
        std::chrono::duration<double>(seconds));
}

// Far enough to mean "no limit" and still fit a steady_clock time point.
constexpr double unlimitedSeconds = 100.0 * 365 * 24 * 3600;

// Starts from this process's environment and lets the given entries win: PATH=/bin here and a
// given PATH=/opt/bin yield the one line PATH=/opt/bin. Only the first '=' splits, so A=b=c is the
// name A with the value b=c.
std::vector<std::string> mergedEnvironment(const ProcessRunner::Environment& given) {
    ProcessRunner::Environment merged;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view line(*entry);
        auto equals = line.find('=');
        if (equals == std::string_view::npos)
            continue;
        merged.emplace(std::string(line.substr(0, equals)), std::string(line.substr(equals + 1)));
    }
    for (const auto& [name, value] : given)
        merged.insert_or_assign(name, value);
    std::vector<std::string> lines;
    lines.reserve(merged.size());
    for (const auto& [name, value] : merged)
        lines.push_back(name + "=" + value);
    return lines;
}

// The result points into the strings, so they must outlive it and stay unchanged until the spawn
// is done; argv and envp must end with a null pointer.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    result.reserve(strings.size() + 1);
    for (auto& s : strings)
        result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

class SpawnSetup {
public:
    explicit SpawnSetup(int writeEnd) {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
        check(posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0));
        // Both streams go to the same pipe, which keeps their arrival order. The dup2 copies do
        // not inherit O_CLOEXEC, so they survive the exec.
        check(posix_spawn_file_actions_adddup2(&actions, writeEnd, STDOUT_FILENO));
        check(posix_spawn_file_actions_adddup2(&actions, writeEnd, STDERR_FILENO));
        // The child starts with default dispositions and an empty mask, whatever this process
        // ignores or blocks (an ignored SIGPIPE would otherwise be inherited).
        sigset_t all, none;
        sigfillset(&all);
        sigemptyset(&none);
        check(posix_spawnattr_setsigdefault(&attributes, &all));
        check(posix_spawnattr_setsigmask(&attributes, &none));
        // Without these flags the spawn would ignore the two signal sets above.
        check(
            posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK));
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;

private:
    static void check(int error) {
        if (error != 0)
            throwErrno(error);
    }
};

int waitForExit(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return status;
    }
    return status;
}

} // namespace

// The process pointer is set from the spawn until just after the child is reaped. The two flags
// are never cleared, so a cancelled runner refuses any later run.
struct ProcessRunner::State {
    std::mutex lock;
    std::shared_ptr<Child> process;
    bool cancelled = false;
    bool timedOut = false;

    bool isCancelled() {
        std::lock_guard guard(lock);
        return cancelled;
    }

    // Raises the flags before looking for a child, so a cancellation that comes before the spawn
    // makes run refuse to start. The pointer copied under the lock keeps the pidfd open for the
    // signal even if run finishes meanwhile.
    void cancel(bool timeout) {
        std::shared_ptr<Child> child;
        {
            std::lock_guard guard(lock);
            cancelled = true;
            if (timeout)
                timedOut = true;
            child = process;
        }
        if (!child || !child->running())
            return;
        child->signal(SIGTERM);
        // Only a weak reference waits in the queue: once run has returned, the item finds no child
        // and does nothing. A child that outlives SIGTERM gets SIGKILL after killDelay.
        std::weak_ptr<Child> weak = child;
        DelayedQueue::shared().schedule(toDuration(killDelay), [weak] {
            if (auto still = weak.lock(); still && still->running())
                still->signal(SIGKILL);
        });
    }

    // Collects the pipe until end of file, the output limit, or a cancelled child's exit.
    void readAll(int readEnd, const Child& child, std::string& data) {
        std::string chunk(64 * 1024, '\0');
        bool childExited = false;
        for (;;) {
            pollfd entries[2] = {{readEnd, POLLIN, 0}, {child.pidfd(), POLLIN, 0}};
            // Once the child has gone, a descendant may still hold the pipe open; poll in short
            // steps so that a later cancellation still ends the read.
            int ready = ::poll(entries, childExited ? 1 : 2, childExited ? 100 : -1);
            if (ready < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            // Checked before the exit event, so output still in the pipe when the child ends is
            // not lost. A hang-up also lands here, and read then returns 0.
            if (entries[0].revents != 0) {
                ssize_t count = ::read(readEnd, chunk.data(), chunk.size());
                if (count < 0) {
                    if (errno == EINTR || errno == EAGAIN)
                        continue;
                    break;
                }
                if (count == 0)
                    break;
                // The chunk that would pass the limit is dropped whole: with a limit of 100 and 90
                // bytes held, a chunk of 10 is kept and one of 11 cancels the run.
                if (data.size() + static_cast<std::size_t>(count) > outputLimit) {
                    cancel(false);
                    break;
                }
                data.append(chunk.data(), static_cast<std::size_t>(count));
                continue;
            }
            if (!childExited && entries[1].revents != 0)
                childExited = true;
            // Without a cancellation, reading goes on after the child's exit until the last holder
            // of the write end closes it.
            if (childExited && isCancelled())
                break;
        }
    }
};

ProcessRunner::ProcessRunner() : m_state(std::make_shared<State>()) {}

ProcessRunner::~ProcessRunner() = default;

void ProcessRunner::cancel(bool timeout) { m_state->cancel(timeout); }

CommandOutput ProcessRunner::run(const std::string& path, const std::vector<std::string>& arguments,
                                 const Environment& environment, double timeout) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        throwErrno(errno);
    FileDescriptor readEnd(ends[0]);
    FileDescriptor writeEnd(ends[1]);

    std::vector<std::string> argumentStrings;
    argumentStrings.reserve(arguments.size() + 1);
    argumentStrings.push_back(path);
    argumentStrings.insert(argumentStrings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv = pointers(argumentStrings);
    std::vector<std::string> environmentStrings = mergedEnvironment(environment);
    std::vector<char*> envp = pointers(environmentStrings);
    SpawnSetup setup(writeEnd.get());

    std::shared_ptr<Child> child;
    {
        // Held from the check until the child is stored, so a concurrent cancel either comes first
        // and stops the run here or finds a child to signal.
        std::lock_guard guard(m_state->lock);
        if (m_state->cancelled)
            throw ProcessCancelled();
        pid_t pid = 0;
        // glibc reports a failed exec of the child as posix_spawn's own error.
        if (int error = ::posix_spawn(&pid, path.c_str(), &setup.actions, &setup.attributes,
                                      argv.data(), envp.data());
            error != 0)
            throwErrno(error);
        int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0u));
        if (pidfd < 0) {
            // Saved first, since the calls below may change errno.
            int error = errno;
            // Still unreaped, so this pid is certainly our child.
            ::kill(pid, SIGKILL);
            waitForExit(pid);
            throwErrno(error);
        }
        child = std::make_shared<Child>(pid, pidfd);
        m_state->process = child;
    }
    // While this process held a write end, the pipe would never reach end of file.
    writeEnd.reset();

    std::weak_ptr<State> weakState = m_state;
    // An infinite, NaN or huge timeout becomes 100 years, about 3.15e18 ns, which is below the
    // 9.22e18 a signed 64-bit count holds.
    double limit =
        std::isfinite(timeout) && timeout < unlimitedSeconds ? timeout : unlimitedSeconds;
    // The queue runs its items with its own mutex released, so State::cancel can schedule the
    // SIGKILL from inside this one.
    DelayedQueue::Token timer = DelayedQueue::shared().schedule(toDuration(limit), [weakState] {
        if (auto state = weakState.lock())
            state->cancel(true);
    });

    CommandOutput output;
    try {
        m_state->readAll(readEnd.get(), *child, output.data);
    } catch (...) {
        // Out of memory while collecting: the child must not outlive the run unreaped.
        child->signal(SIGKILL);
        readEnd.reset();
        waitForExit(child->pid());
        std::lock_guard guard(m_state->lock);
        m_state->process.reset();
        DelayedQueue::shared().cancel(timer);
        throw;
    }
    // A child still writing after the loop ended gets EPIPE instead of blocking on a full pipe.
    readEnd.reset();

    int status = waitForExit(child->pid());
    {
        std::lock_guard guard(m_state->lock);
        m_state->process.reset();
        // A cancellation that came after the child ended by itself but before this lock is still
        // reported, as State::cancel sets the flags first.
        output.cancelled = m_state->cancelled;
        output.timedOut = m_state->timedOut;
    }
    if (WIFSIGNALED(status)) {
        // A child ended by SIGTERM gives 15; otherwise reason keeps its default, exit.
        output.status = WTERMSIG(status);
        output.reason = TerminationReason::uncaughtSignal;
    } else {
        output.status = WEXITSTATUS(status);
    }
    DelayedQueue::shared().cancel(timer);
    return output;
}

std::future<CommandOutput> ProcessRunner::execute(std::string path,
                                                  std::vector<std::string> arguments,
                                                  Environment environment, double timeout,
                                                  std::stop_token stop) {
    // The thread owns the runner and the moved arguments, so nothing depends on the caller's
    // stack. The caller may drop the future without waiting, since one made from a promise does
    // not block when destroyed.
    auto runner = std::make_shared<ProcessRunner>();
    std::promise<CommandOutput> promise;
    std::future<CommandOutput> future = promise.get_future();
    std::thread([runner, promise = std::move(promise), path = std::move(path),
                 arguments = std::move(arguments), environment = std::move(environment), timeout,
                 stop = std::move(stop)]() mutable {
        // Runs at once when the stop was requested before: the run then refuses to start.
        std::stop_callback onStop(stop, [&runner] { runner->cancel(false); });
        try {
            promise.set_value(runner->run(path, arguments, environment, timeout));
        } catch (...) {
            // ProcessCancelled and spawn errors reach the caller through the future's get().
            promise.set_exception(std::current_exception());
        }
    }).detach();
    return future;
}

} // namespace pocket
