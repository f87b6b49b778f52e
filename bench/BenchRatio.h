#pragma once

// Each benchmark case is judged against its floor measured in the same run: the reporter keeps
// every run's real time per iteration, and reportRatios prints one "<case> <ratio>=<R>" line per
// case after the table. The exit status says whether every target was met.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace pocket::bench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs)
            if (run.run_type == Run::RT_Iteration || run.aggregate_name == "median")
                times[run.run_name.args.empty()
                          ? run.run_name.function_name
                          : run.run_name.function_name + "/" + run.run_name.args] =
                    run.GetAdjustedRealTime();
    }
    std::map<std::string, double> times;
};

struct RatioCase {
    const char* line;     // printed before "=<R>", e.g. "save_32MiB ratio_to_floor"
    const char* measured; // benchmark names as the reporter sees them
    const char* floor;
    double target; // the ratio must be at most this
};

// Prints the ratio of every case whose two runs were not filtered out; answers 0 when all
// targets were met, 1 otherwise.
inline int reportRatios(const RatioReporter& reporter, const std::vector<RatioCase>& cases) {
    int status = 0;
    for (const auto& c : cases) {
        const auto measured = reporter.times.find(c.measured);
        const auto floor = reporter.times.find(c.floor);
        if (measured == reporter.times.end() || floor == reporter.times.end())
            continue;
        const double ratio = measured->second / floor->second;
        std::printf("%s=%.2f\n", c.line, ratio);
        if (ratio > c.target)
            status = 1;
    }
    return status;
}

} // namespace pocket::bench
