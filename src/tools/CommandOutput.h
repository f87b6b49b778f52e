#pragma once

#include <cstdint>
#include <string>

namespace pocket {

// Why a child ended: it exited, or a signal it did not catch ended it.
enum class TerminationReason { exit, uncaughtSignal };

// What one child process produced: its standard output and standard error merged in arrival
// order, its termination status and how the run ended.
struct CommandOutput {
    std::string data;
    // The exit code when `reason` is exit, the number of the signal that ended the child when
    // it is uncaughtSignal (never the raw wait status: exit 3 is 3, not 768).
    std::int32_t status = 0;
    TerminationReason reason = TerminationReason::exit;
    // Cancelled by a caller, by the time limit or by the output limit.
    bool cancelled = false;
    bool timedOut = false;

    // data as UTF-8, every ill-formed sequence replaced by U+FFFD.
    std::string text() const;

    bool operator==(const CommandOutput&) const = default;
};

} // namespace pocket
