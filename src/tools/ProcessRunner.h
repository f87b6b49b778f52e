#pragma once

#include "tools/CommandOutput.h"

#include <cstddef>
#include <future>
#include <map>
#include <memory>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

namespace pocket {

// Raised by run() on a runner that was cancelled before its child could start.
class ProcessCancelled : public std::runtime_error {
public:
    ProcessCancelled() : std::runtime_error("the run was cancelled before the process started") {}
};

// Runs one external program to completion with a time limit and an output limit. cancel() may
// be called from any thread; it signals only this runner's own child: signals go through a
// pidfd, so a recycled process id can never be hit. When the executable cannot be started,
// run() throws std::system_error carrying the errno of the failed launch.
class ProcessRunner {
public:
    using Environment = std::map<std::string, std::string>;

    static constexpr std::size_t outputLimit = 1'048'576;
    static constexpr double defaultTimeout = 30.0;
    // Between the terminate request and SIGKILL.
    static constexpr double killDelay = 2.0;

    ProcessRunner();
    ~ProcessRunner();
    ProcessRunner(const ProcessRunner&) = delete;
    ProcessRunner& operator=(const ProcessRunner&) = delete;

    // Blocks until the child has exited. stdin is /dev/null; stdout and stderr share one pipe;
    // the environment is this process's, with `environment` added (its values win).
    CommandOutput run(const std::string& path, const std::vector<std::string>& arguments,
                      const Environment& environment = {}, double timeout = defaultTimeout);

    // Marks the runner cancelled for good and asks a running child to terminate (SIGTERM, then
    // SIGKILL killDelay seconds later if it still runs). `timeout`: the time limit fired.
    void cancel(bool timeout = false);

    // Runs on a fresh runner in a thread of its own. A stop request on `stop` cancels the run;
    // one made before the child started makes the future throw ProcessCancelled.
    static std::future<CommandOutput> execute(std::string path, std::vector<std::string> arguments,
                                              Environment environment = {},
                                              double timeout = defaultTimeout,
                                              std::stop_token stop = {});

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace pocket
