#pragma once

// Each benchmark case is judged against its floor measured in the same run, and printed as one
// "<case> <ratio>=<R>" line after the table. The exit status says whether every target was met.
//
// Two ways to measure the pair:
// - `Rounds`: the case and its floors take turns inside one benchmark, round by round. This is
//   the one to use: on a shared or virtual machine the same work runs up to twice as fast on
//   one CPU as on another, and the speed of each changes over time, so a case and its floor run
//   one after the other, seconds apart, can land on different CPUs and differ by that much
//   without either having changed. Taking turns every round puts both on the same CPU at the
//   same moment.
// - Two benchmarks compared by their medians (`RatioCase`), where the work cannot be split in
//   rounds.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace pocket::bench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            if (run.run_type != Run::RT_Iteration && run.aggregate_name != "median")
                continue;
            const std::string name = run.run_name.args.empty()
                                         ? run.run_name.function_name
                                         : run.run_name.function_name + "/" + run.run_name.args;
            times[name] = run.GetAdjustedRealTime();
            for (const auto& [counter, value] : run.counters)
                counters[name][counter] = value.value;
        }
    }
    std::map<std::string, double> times;
    std::map<std::string, std::map<std::string, double>> counters;
};

// Work a `Rounds` case compares itself with: "ratio_to_<name>" is the counter it leaves.
struct Floor {
    std::string name;
    std::function<void()> run;
};

// Runs the benchmark's loop as rounds: in each, `prepare` (untimed), then `work` and every
// floor, each timed on its own, in an order that turns from round to round so that none always
// runs first or right after the same other. The iteration time is the work's. Each floor leaves
// "ratio_to_<name>", the work's time over the floor's summed over this run's rounds, and
// "<name>_ms", the floor's time per round. Use with
// UseManualTime(); with repetitions, the median of the ratios is the one reported.
template <class Prepare, class Work>
void rounds(benchmark::State& state, Prepare&& prepare, Work&& work,
            const std::vector<Floor>& floors) {
    using Clock = std::chrono::steady_clock;
    const auto timed = [](auto&& run) {
        const auto start = Clock::now();
        run();
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    double workTotal = 0;
    std::vector<double> floorTotals(floors.size(), 0.0);
    std::size_t round = 0;
    for (auto _ : state) {
        prepare();
        double workTime = 0;
        const std::size_t turns = floors.size() + 1;
        for (std::size_t turn = 0; turn < turns; ++turn) {
            const std::size_t which = (turn + round) % turns; // 0 is the work
            if (which == 0)
                workTime = timed(work);
            else
                floorTotals[which - 1] += timed(floors[which - 1].run);
        }
        ++round;
        workTotal += workTime;
        state.SetIterationTime(workTime);
    }
    for (std::size_t i = 0; i < floors.size(); ++i) {
        if (floorTotals[i] <= 0)
            continue;
        state.counters["ratio_to_" + floors[i].name] = workTotal / floorTotals[i];
        state.counters[floors[i].name + "_ms"] =
            benchmark::Counter(floorTotals[i] * 1e3, benchmark::Counter::kAvgIterations);
    }
}

template <class Work>
void rounds(benchmark::State& state, Work&& work, const std::vector<Floor>& floors) {
    rounds(state, [] {}, std::forward<Work>(work), floors);
}

struct RoundsCase {
    const char* line;     // printed before "=<R>", e.g. "load_300 ratio_to_read_and_open"
    const char* measured; // the benchmark's name as the reporter sees it, e.g. "BM_Load/1"
    const char* counter;  // the ratio it left, e.g. "ratio_to_read_and_open"
    double target;        // the ratio must be at most this
};

struct RatioCase {
    const char* line;     // printed before "=<R>", e.g. "save_32MiB ratio_to_floor"
    const char* measured; // benchmark names as the reporter sees them
    const char* floor;
    double target; // the ratio must be at most this
};

namespace detail {
inline int printRatio(const char* line, double ratio, double target) {
    std::printf("%s=%.2f\n", line, ratio);
    return ratio > target ? 1 : 0;
}
} // namespace detail

// Print the ratio of every case that was not filtered out; answer 0 when all targets were met,
// 1 otherwise.
inline int reportRoundRatios(const RatioReporter& reporter,
                             const std::vector<RoundsCase>& cases) {
    int status = 0;
    for (const auto& c : cases) {
        const auto run = reporter.counters.find(c.measured);
        if (run == reporter.counters.end())
            continue;
        const auto ratio = run->second.find(c.counter);
        if (ratio != run->second.end())
            status |= detail::printRatio(c.line, ratio->second, c.target);
    }
    return status;
}

inline int reportRatios(const RatioReporter& reporter, const std::vector<RatioCase>& cases) {
    int status = 0;
    for (const auto& c : cases) {
        const auto measured = reporter.times.find(c.measured);
        const auto floor = reporter.times.find(c.floor);
        if (measured == reporter.times.end() || floor == reporter.times.end())
            continue;
        status |= detail::printRatio(c.line, measured->second / floor->second, c.target);
    }
    return status;
}

} // namespace pocket::bench
