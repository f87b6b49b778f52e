#pragma once

#include <cstdint>
#include <string>

namespace pocket {

// What one child process produced: its standard output and standard error merged in arrival
// order, its termination status and how the run ended.
struct CommandOutput {
    std::string data;
    // The raw wait status as waitpid(2) reports it (decode with WIFEXITED and friends).
    std::int32_t status = 0;
    // Cancelled by a caller, by the time limit or by the output limit.
    bool cancelled = false;
    bool timedOut = false;

    // data as UTF-8, every ill-formed sequence replaced by U+FFFD.
    std::string text() const;

    bool operator==(const CommandOutput&) const = default;
};

} // namespace pocket
