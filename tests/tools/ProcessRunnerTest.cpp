/*
 * Runs real shell scripts through ProcessRunner and checks what comes back: the output bytes, the
 * exit code or signal, and the `cancelled` and `timedOut` flags. Most tests go through
 * runScript(), which wraps the script in `sh -c`. Where a test must know whether the child has
 * run, the script touches a marker file in a Scratch folder and the test looks for that file. The
 * scripts that sleep are much longer than the limits set on them, so a run that ends early was
 * ended by the runner.
 */
#include "tools/ProcessRunner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>

namespace pocket {
namespace {

namespace fs = std::filesystem;

const std::string shell = "/bin/sh";

// The default limit is one second; tests that are not about time pass 10.0, so a slow machine does
// not cut them short.
CommandOutput runScript(ProcessRunner& runner, const std::string& script, double timeout = 1.0,
                        const ProcessRunner::Environment& environment = {}) {
    return runner.run(shell, {"-c", script}, environment, timeout);
}

CommandOutput runScript(const std::string& script, double timeout = 1.0) {
    ProcessRunner runner;
    return runScript(runner, script, timeout);
}

// Gives -1 when a signal ended the child, so a signal number cannot pass for an exit code:
// SIGTERM's 15 is not mistaken for `exit 15`.
int exitCode(const CommandOutput& output) {
    return output.reason == TerminationReason::exit ? output.status : -1;
}

// The counterpart of exitCode(): 0, which is no signal's number, stands for a normal exit.
int killSignal(const CommandOutput& output) {
    return output.reason == TerminationReason::uncaughtSignal ? output.status : 0;
}

// A folder for one test's marker files, removed with its content when the test ends.
class Scratch {
public:
    Scratch() {
        std::string pattern = (fs::temp_directory_path() / "runner-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::system_error(errno, std::generic_category());
        m_path = pattern;
    }
    ~Scratch() { fs::remove_all(m_path); }
    fs::path path(const std::string& name) const { return m_path / name; }

    // The child touches this file once it runs, so a cancellation lands while it is running.
    static void waitFor(const fs::path& marker) {
        // Polls 5000 times at 2 ms, so it gives up after roughly ten seconds.
        for (int i = 0; i < 5000 && !fs::exists(marker); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // A failed ASSERT returns from waitFor() only. The caller goes on to its cancel or stop
        // request, so the child is still ended.
        ASSERT_TRUE(fs::exists(marker)) << "the child never started";
    }

private:
    fs::path m_path;
};

TEST(ProcessRunner, CollectsMergedOutputAndStatus) {
    struct Case {
        const char* script;
        const char* data;
        int code;
    } cases[] = {
        {"printf hello", "hello", 0},
        {"printf oops >&2", "oops", 0},
        {"printf a; printf b >&2; printf c; exit 3", "abc", 3},
        {"exit 255", "", 255},
        {"cat", "", 0}, // stdin is the null device: end of file at once
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        CommandOutput output = runScript(c.script, 10.0);
        EXPECT_EQ(output.data, c.data);
        EXPECT_EQ(output.status, c.code); // the exit code itself, not a wait status
        EXPECT_EQ(output.reason, TerminationReason::exit);
        EXPECT_FALSE(output.cancelled);
        EXPECT_FALSE(output.timedOut);
    }
    // A signal that ends the child: its number, with the reason.
    const CommandOutput killed = runScript("kill -KILL $$", 10.0);
    EXPECT_EQ(killed.status, SIGKILL);
    EXPECT_EQ(killed.reason, TerminationReason::uncaughtSignal);
}

TEST(ProcessRunner, TextReplacesIllFormedUtf8) {
    // The shell's printf turns the octal escapes into the bytes FF, E2 and 82. FF can never occur
    // in UTF-8, and E2 82 is a three-byte character without its last byte. text() gives one U+FFFD
    // for each of the two faults, while `data` keeps the raw bytes.
    CommandOutput output = runScript("printf 'ok\\377\\342\\202'", 10.0);
    EXPECT_EQ(output.data, "ok\xFF\xE2\x82");
    EXPECT_EQ(output.text(), "ok\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(ProcessRunner, TimeLimitTerminatesThenKills) {
    // The bounds say which limit ended the run (the 1 s given, not the 30 s default; the kill
    // two seconds after the terminate request, not at once); they are not speed goals.
    using namespace std::chrono_literals;
    // In the first script `exec` puts sleep in the shell's place, so the signal reported is the
    // one that ended sleep. In the second, the 1 s limit and the 2 s wait add up to 3 s, and the
    // lower bound of 2900 ms leaves 100 ms of slack.
    struct Case {
        const char* script;
        int signal;
        std::chrono::milliseconds atLeast;
        std::chrono::milliseconds below;
    } cases[] = {
        {"exec sleep 20", SIGTERM, 900ms, 2500ms},
        // Ignores the terminate request: killed two seconds after it.
        {"trap '' TERM; while :; do sleep 0.1; done", SIGKILL, 2900ms, 10s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        // The steady clock does not jump when the system time is set, which would upset the
        // bounds.
        const auto start = std::chrono::steady_clock::now();
        CommandOutput output = runScript(c.script, 1.0);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_TRUE(output.cancelled);
        EXPECT_TRUE(output.timedOut);
        EXPECT_EQ(killSignal(output), c.signal);
        EXPECT_GE(took, c.atLeast);
        EXPECT_LT(took, c.below);
    }
}

TEST(ProcessRunner, TimeLimitEndsReadEvenIfADescendantHoldsThePipe) {
    // The child exits at once; its background grandchild keeps the write end open.
    CommandOutput output = runScript("sleep 5 & printf started", 1.0);
    EXPECT_EQ(output.data, "started");
    // The shell's own exit code survives although the read was cut off, so `cancelled` does not
    // imply that a signal ended the child.
    EXPECT_EQ(exitCode(output), 0);
    EXPECT_TRUE(output.cancelled);
    EXPECT_TRUE(output.timedOut);
}

TEST(ProcessRunner, OutputLimit) {
    struct Case {
        std::size_t written;
        bool cancelled;
    } cases[] = {
        {ProcessRunner::outputLimit, false}, // the limit itself is allowed
        {2'000'000, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        CommandOutput output =
            runScript("head -c " + std::to_string(c.written) + " /dev/zero", 10.0);
        EXPECT_EQ(output.cancelled, c.cancelled);
        EXPECT_FALSE(output.timedOut);
        // The chunk that would cross the limit is not kept, so the data stays at or below it.
        EXPECT_LE(output.data.size(), ProcessRunner::outputLimit);
        // Everything read before the crossing chunk is kept; one pipe read is at most 64 KiB.
        EXPECT_GT(output.data.size(), ProcessRunner::outputLimit - 65'536);
        // An exact size and exit code are expected only of the run that was left to finish.
        if (!c.cancelled) {
            EXPECT_EQ(output.data.size(), c.written);
            EXPECT_EQ(exitCode(output), 0);
        }
        // No byte other than NUL is found, so zero bytes pass through as data and do not end the
        // output early.
        EXPECT_EQ(output.data.find_first_not_of('\0'), std::string::npos);
    }
}

TEST(ProcessRunner, CancelledRunnerStartsNoChild) {
    Scratch scratch;
    fs::path marker = scratch.path("started");
    ProcessRunner runner;
    // Cancelling before the first run counts as well: the later run throws, and the missing marker
    // shows that the script did not execute.
    runner.cancel();
    runner.cancel(true);
    EXPECT_THROW(runScript(runner, "touch '" + marker.string() + "'"), ProcessCancelled);
    EXPECT_FALSE(fs::exists(marker));
}

TEST(ProcessRunner, CancelFromAnotherThreadWhileRunning) {
    Scratch scratch;
    fs::path marker = scratch.path("started");
    ProcessRunner runner;
    // run() blocks this thread until the child ends, so the cancel has to come from another one.
    std::thread canceller([&] {
        Scratch::waitFor(marker);
        runner.cancel();
        runner.cancel(); // any number of times
    });
    CommandOutput output =
        runScript(runner, "printf before; touch '" + marker.string() + "'; exec sleep 20", 10.0);
    canceller.join();
    // The script prints before it touches the marker, so this text is already in the pipe when the
    // cancel arrives and must not be lost.
    EXPECT_EQ(output.data, "before");
    EXPECT_TRUE(output.cancelled);
    EXPECT_FALSE(output.timedOut);
    EXPECT_EQ(killSignal(output), SIGTERM);
    // Cancelled for good: the runner refuses another run.
    EXPECT_THROW(runScript(runner, "true"), ProcessCancelled);
}

TEST(ProcessRunner, GivenEnvironmentWinsOverInherited) {
    ::setenv("POCKET_RUNNER_INHERITED", "kept", 1);
    ::setenv("POCKET_RUNNER_REPLACED", "old", 1);
    // Three variables cover the three cases: one only inherited, one both inherited and given, one
    // only given. The value `a=b c` also shows that an equals sign and a space inside a value
    // arrive intact.
    ProcessRunner runner;
    CommandOutput output =
        runScript(runner,
                  "printf '%s|%s|%s' \"$POCKET_RUNNER_INHERITED\" \"$POCKET_RUNNER_REPLACED\" "
                  "\"$POCKET_RUNNER_ADDED\"",
                  10.0, {{"POCKET_RUNNER_REPLACED", "new"}, {"POCKET_RUNNER_ADDED", "a=b c"}});
    ::unsetenv("POCKET_RUNNER_INHERITED");
    ::unsetenv("POCKET_RUNNER_REPLACED");
    EXPECT_EQ(output.data, "kept|new|a=b c");
}

TEST(ProcessRunner, LaunchFailureCarriesErrno) {
    Scratch scratch;
    // This file exists but gets mode 0600, with no execute bit, so launching it fails with EACCES,
    // while a path that does not exist gives ENOENT.
    fs::path plain = scratch.path("not-executable");
    {
        std::FILE* f = std::fopen(plain.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    ::chmod(plain.c_str(), 0600);
    struct Case {
        std::string path;
        int error;
    } cases[] = {
        {scratch.path("missing").string(), ENOENT},
        {plain.string(), EACCES},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        ProcessRunner runner;
        try {
            runner.run(c.path, {});
            ADD_FAILURE() << "the launch succeeded";
        } catch (const std::system_error& error) {
            EXPECT_EQ(error.code().value(), c.error);
            // The message must be the bare system text, with no prefix such as the path.
            EXPECT_EQ(std::string(error.what()), std::generic_category().message(c.error));
        }
    }
}

TEST(ProcessRunner, ExecuteStopsWithItsToken) {
    Scratch scratch;
    fs::path marker = scratch.path("started");
    std::stop_source running;
    // execute() hands back a future, so this thread is free to wait for the marker and then
    // request the stop.
    auto future =
        ProcessRunner::execute(shell, {"-c", "touch '" + marker.string() + "'; exec sleep 20"}, {},
                               10.0, running.get_token());
    Scratch::waitFor(marker);
    running.request_stop();
    CommandOutput output = future.get();
    EXPECT_TRUE(output.cancelled);
    EXPECT_FALSE(output.timedOut);
    EXPECT_EQ(killSignal(output), SIGTERM);

    std::stop_source stopped;
    // The stop is requested before execute() is called, so the child must not start. The refusal
    // comes out of the future's get(), not out of execute() itself.
    stopped.request_stop();
    fs::path never = scratch.path("never");
    auto refused = ProcessRunner::execute(shell, {"-c", "touch '" + never.string() + "'"}, {}, 10.0,
                                          stopped.get_token());
    EXPECT_THROW(refused.get(), ProcessCancelled);
    EXPECT_FALSE(fs::exists(never));

    // Without a token, environment or limit the defaults apply and the run simply completes.
    auto plain = ProcessRunner::execute(shell, {"-c", "printf done"});
    EXPECT_EQ(plain.get().data, "done");
}

} // namespace
} // namespace pocket
