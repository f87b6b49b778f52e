// Start-up as the user meets it: the program started as a process on the X server of the
// session, with a full 32 MiB history on disk and its key in the session's Secret Service,
// timed from exec to its window mapped and painted for the last time before it settles (the
// program may map its window before the history is open and paint the rows later); beside
// it, in alternate rounds, the floor: a minimal Qt Widgets program that loads the same history
// and maps a window, timed alike. Paints are seen through the DAMAGE extension. Prints
// "startup_32MiB ratio_to_floor=<R>" from the medians, and both times.
//
// Both processes run on the same few CPUs, chosen once per run: on a virtual machine the
// virtual CPUs can differ up to twofold in speed for the same single-threaded work (an
// AES-GCM read-and-open loop pinned to each took from 119 to 238 us on a 15-vCPU machine) and
// the spread moves over time, so a process left to the scheduler can start on a slow one
// while its counterpart ran on a fast one, and one such round skews the ratio.
#include "StartupHistory.h"
#include "storage/PocketKeychain.h"
#include "storage/PocketVault.h"
#include "storage/SecretServiceKeyStore.h"

#include <benchmark/benchmark.h>
#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace pocket {
namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "bench_app_process: %s\n", what);
    std::exit(2);
}

// Microseconds the calling thread takes for a fixed amount of hashing over a buffer that
// fits in the cache, the best of a few tries.
double calibrationMicroseconds() {
    std::vector<std::uint64_t> buffer(32 * 1024);
    for (std::size_t i = 0; i < buffer.size(); ++i)
        buffer[i] = i * 0x9E3779B97F4A7C15ull;
    double best = 1e18;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const auto start = Clock::now();
        std::uint64_t hash = 14695981039346656037ull;
        for (int pass = 0; pass < 8; ++pass)
            for (const std::uint64_t word : buffer)
                hash = (hash ^ word) * 1099511628211ull;
        buffer[hash % buffer.size()] ^= 1; // keeps the loop from being folded away
        best =
            std::min(best, std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    return best;
}

// Four CPUs, not two: the program opens the history on a second thread while it builds its
// window, and with only two a stray process on one of them halves its parallelism while the
// floor, which works on one thread, goes on unhindered.
constexpr std::size_t cpuCount = 4;

// The fastest `cpuCount` CPUs this process may run on, each timed with the same work pinned
// to it; all of them if there are no more than that.
cpu_set_t chosenCpus() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        fail("sched_getaffinity");
    if (static_cast<std::size_t>(CPU_COUNT(&allowed)) <= cpuCount)
        return allowed;
    std::vector<std::pair<double, int>> speeds;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &allowed))
            continue;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        if (sched_setaffinity(0, sizeof one, &one) == 0)
            speeds.emplace_back(calibrationMicroseconds(), cpu);
    }
    if (sched_setaffinity(0, sizeof allowed, &allowed) != 0)
        fail("sched_setaffinity");
    if (speeds.size() <= cpuCount)
        return allowed;
    std::sort(speeds.begin(), speeds.end());
    cpu_set_t chosen;
    CPU_ZERO(&chosen);
    for (std::size_t i = 0; i < cpuCount; ++i)
        CPU_SET(speeds[i].second, &chosen);
    std::fprintf(stderr, "bench_app_process: both run on CPUs");
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &chosen))
            std::fprintf(stderr, " %d", cpu);
    std::fprintf(stderr, "\n");
    return chosen;
}

struct Session {
    std::filesystem::path folder;
    SymmetricKey key;
    xcb_connection_t* x = nullptr;
    xcb_window_t root = 0;
    std::uint8_t damageEvent = 0;
    cpu_set_t cpus = chosenCpus(); // both the program and the floor run on these
    std::vector<double> programMs, floorMs;

    Session() {
        const char* data = std::getenv("XDG_DATA_HOME");
        if (!data || !std::getenv("DISPLAY") || !std::getenv("DBUS_SESSION_BUS_ADDRESS"))
            fail("needs a private session with X and a keyring (scripts/bench.sh starts one)");
        folder = std::filesystem::path(data) / "Pocketwell";
        if (std::filesystem::exists(folder / "history.aesgcm"))
            fail("the session already holds a history");
        SecretServiceKeyStore keyring;
        key = PocketKeychain::load(keyring, true);
        PocketVault(folder, key).save(fullHistory(static_cast<double>(std::time(nullptr))));
        x = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(x))
            fail("no X connection");
        root = xcb_setup_roots_iterator(xcb_get_setup(x)).data->root;
        const xcb_query_extension_reply_t* damage = xcb_get_extension_data(x, &xcb_damage_id);
        if (!damage || !damage->present)
            fail("the X server has no DAMAGE extension");
        damageEvent = damage->first_event + XCB_DAMAGE_NOTIFY;
        std::free(xcb_damage_query_version_reply(x, xcb_damage_query_version(x, 1, 1), nullptr));
        const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(x, root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(x);
    }
    ~Session() { xcb_disconnect(x); }

    // The next event within the deadline, or nothing.
    xcb_generic_event_t* nextEvent(Clock::time_point deadline) {
        for (;;) {
            if (xcb_generic_event_t* event = xcb_poll_for_event(x))
                return event;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0)
                return nullptr;
            pollfd fd{xcb_get_file_descriptor(x), POLLIN, 0};
            ::poll(&fd, 1, static_cast<int>(left.count()));
        }
    }

    // Starts `argv` (its standard input fed `input`), answers the milliseconds from exec to
    // the last paint of its top-level windows once one is mapped and nothing has been painted
    // for a while, then ends it with SIGTERM, as a log-out does, and waits.
    double timeToMap(std::vector<std::string> args, const std::string& input) {
        int in[2];
        if (::pipe(in) != 0)
            fail("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        while (xcb_generic_event_t* stale = xcb_poll_for_event(x))
            std::free(stale);
        // The child inherits the mask at the spawn; this process watches from anywhere.
        cpu_set_t mine;
        CPU_ZERO(&mine);
        if (sched_getaffinity(0, sizeof mine, &mine) != 0 ||
            sched_setaffinity(0, sizeof cpus, &cpus) != 0)
            fail("sched_setaffinity");
        const auto start = Clock::now();
        pid_t pid = 0;
        const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        if (sched_setaffinity(0, sizeof mine, &mine) != 0)
            fail("sched_setaffinity");
        if (spawned != 0)
            fail("spawn");
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        if (!input.empty() &&
            ::write(in[1], input.data(), input.size()) != static_cast<ssize_t>(input.size()))
            fail("key to the floor");
        ::close(in[1]);

        std::optional<Clock::time_point> mapped, painted;
        std::vector<xcb_damage_damage_t> damages;
        const auto deadline = start + std::chrono::seconds(20);
        // Settled: mapped, painted, and no paint since; shorter than a text cursor's blink.
        const auto quiet = std::chrono::milliseconds(300);
        for (;;) {
            const auto until = mapped && painted ? std::min(deadline, *painted + quiet) : deadline;
            xcb_generic_event_t* event = nextEvent(until);
            if (!event)
                break;
            const auto type = event->response_type & 0x7F;
            if (type == XCB_CREATE_NOTIFY) {
                // Watch the new window itself: a window manager reparents it before mapping.
                const auto* created = reinterpret_cast<xcb_create_notify_event_t*>(event);
                if (!created->override_redirect) {
                    const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
                    xcb_change_window_attributes(x, created->window, XCB_CW_EVENT_MASK, &mask);
                    damages.push_back(xcb_generate_id(x));
                    xcb_damage_create(x, damages.back(), created->window,
                                      XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
                    xcb_get_window_attributes_reply_t* state = xcb_get_window_attributes_reply(
                        x, xcb_get_window_attributes(x, created->window), nullptr);
                    if (state && state->map_state != XCB_MAP_STATE_UNMAPPED)
                        mapped = Clock::now(); // mapped before the watch took: a late reading
                    std::free(state);
                }
            } else if (type == XCB_MAP_NOTIFY) {
                if (!mapped && !reinterpret_cast<xcb_map_notify_event_t*>(event)->override_redirect)
                    mapped = Clock::now();
            } else if (type == damageEvent) {
                if (mapped)
                    painted = Clock::now();
            }
            std::free(event);
        }
        for (const xcb_damage_damage_t damage : damages)
            xcb_damage_destroy(x, damage);
        xcb_flush(x);
        ::kill(pid, SIGTERM);
        int status = 0;
        for (int i = 0; i < 400 && ::waitpid(pid, &status, WNOHANG) == 0; ++i)
            ::usleep(25'000);
        if (::waitpid(pid, &status, WNOHANG) == 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
        if (!mapped || !painted)
            fail("no window was mapped and painted within 20 s");
        return std::chrono::duration<double, std::milli>(*painted - start).count();
    }
};

Session& session() {
    static Session s;
    return s;
}

// Rounds alternate the floor and the program, so that other load on the machine falls on both;
// fifteen of them, as a single round can still be off by a third either way.
void BM_StartupProcesses(benchmark::State& state) {
    Session& s = session();
    const std::string key(s.key.view());
    for (auto _ : state) {
        // Each goes first in every other round, so neither always meets the page cache and the
        // X server as the other left them.
        const auto floor = [&] {
            s.floorMs.push_back(s.timeToMap({POCKET_STARTUP_FLOOR, s.folder.string()}, key));
        };
        const auto program = [&] { s.programMs.push_back(s.timeToMap({POCKET_PROGRAM}, "")); };
        if (s.programMs.size() % 2 == 0) {
            floor();
            program();
        } else {
            program();
            floor();
        }
        state.SetIterationTime(s.programMs.back() / 1000.0);
    }
    if (PocketVault(s.folder, s.key).load().size() !=
        static_cast<std::size_t>(imageCount + textCount))
        state.SkipWithError("the history did not stay whole");
}
BENCHMARK(BM_StartupProcesses)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);

double median(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

} // namespace
} // namespace pocket

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const pocket::Session& s = pocket::session();
    if (s.programMs.empty())
        return 0;
    const double program = pocket::median(s.programMs), floor = pocket::median(s.floorMs);
    std::printf("startup_32MiB ms=%.1f\n", program);
    std::printf("startup_32MiB floor_ms=%.1f\n", floor);
    std::printf("startup_32MiB ratio_to_floor=%.2f\n", program / floor);
    return program / floor <= 1.5 ? 0 : 1;
}
