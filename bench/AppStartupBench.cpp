// Start-up of the application with a full history (32 MiB in 300 entries), from the
// delegate's launch to the history window shown on the X server, against loading the same
// vault alone. Prints "startup_32MiB ratio_to_vault_load=<R>" (target at most 2). Then, with
// recording on and the window hidden, counts how often the main thread wakes while nothing
// happens for a minute: "idle_wakeups_per_minute count=<N>".
#include "BenchRatio.h"
#include "StartupHistory.h"
#include "app/LinuxBackends.h"
#include "app/PocketDelegate.h"
#include "app/PocketWindow.h"
#include "core/PocketRules.h"
#include "storage/MemoryKeyStore.h"
#include "storage/PocketKeychain.h"
#include "storage/PocketVault.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>

namespace pocket {
namespace {

struct Fixture {
    QTemporaryDir folder;
    MemoryKeyStore keyStore;
    SymmetricKey key = SymmetricKey::random();
    std::filesystem::path support;
    std::size_t bytes = 0;

    Fixture() : support(std::filesystem::path(folder.path().toStdString()) / "Pocketwell") {
        keyStore.put(PocketKeychain::service(), PocketKeychain::account, std::string(key.view()));
        const History history = fullHistory(currentTimestamp());
        for (const auto& entry : history)
            bytes += entry.content.size();
        PocketVault(support, key).save(history);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_VaultLoad(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        const History history = PocketVault(f.support, f.key).load();
        benchmark::DoNotOptimize(history.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(f.bytes));
}

LinuxSession session = LinuxSession::unreadable;

void BM_Startup(benchmark::State& state) {
    Fixture& f = fixture();
    LinuxBackends backends(session);
    std::ostringstream out, err;
    PocketServices services = backends.services(err);
    services.keyStore = f.keyStore;
    for (auto _ : state) {
        auto delegate = std::make_unique<PocketDelegate>(
            DelegateEnvironment{services, f.support, f.support.parent_path(), backends.shortcut(),
                                out, "/usr/bin/import", [](int) {}});
        delegate->launch({"pocketwell"});
        QWindow* window = delegate->window()->windowHandle();
        // Shown, and the history open: the key store answers on a worker thread.
        while (!window || !window->isExposed() || delegate->model()->isOpening()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            window = delegate->window()->windowHandle();
        }
        QCoreApplication::processEvents(); // the first paint
        state.PauseTiming();
        if (delegate->model()->entries().size() != static_cast<std::size_t>(imageCount + textCount))
            state.SkipWithError("the history did not load whole");
        delegate.reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(f.bytes));
}

// Each time the thread blocks in the event loop and is woken again counts as one voluntary
// context switch of that thread.
long voluntarySwitches() {
    std::ifstream status("/proc/thread-self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
            return std::stol(line.substr(line.find(':') + 1));
    return -1;
}

std::optional<double> g_idleWakeupsPerMinute;

void BM_IdleWakeups(benchmark::State& state) {
    Fixture& f = fixture();
    LinuxBackends backends(session);
    std::ostringstream out, err;
    PocketServices services = backends.services(err);
    services.keyStore = f.keyStore;
    // A whole minute: the retention pass is due once a minute, so a shorter window would
    // count it as none or several.
    constexpr int seconds = 60;
    const auto runFor = [](int milliseconds) {
        QEventLoop loop;
        QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
        loop.exec();
    };
    for (auto _ : state) {
        PocketDelegate delegate(DelegateEnvironment{services, f.support, f.support.parent_path(),
                                                    backends.shortcut(), out, "/usr/bin/import",
                                                    [](int) {}});
        delegate.launch({"pocketwell"});
        QElapsedTimer opening;
        opening.start();
        while (delegate.model()->isOpening() && opening.elapsed() < 10'000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (!delegate.model()->recording())
            delegate.model()->toggleRecording();
        if (!delegate.model()->recording()) {
            state.SkipWithError("recording did not switch on");
            return;
        }
        delegate.window()->hide();
        runFor(3000); // start-up's own deferred work settles
        const long before = voluntarySwitches();
        runFor(seconds * 1000);
        // The timer that ends the measurement wakes the thread once itself.
        const long wakeups = voluntarySwitches() - before - 1;
        g_idleWakeupsPerMinute = static_cast<double>(wakeups) * 60.0 / seconds;
        state.counters["wakeups"] = static_cast<double>(wakeups);
    }
}

BENCHMARK(BM_VaultLoad)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Startup)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_IdleWakeups)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace
} // namespace pocket

int main(int argc, char** argv) {
    pocket::session = pocket::LinuxBackends::chooseSession();
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    pocket::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    int status = pocket::bench::reportRatios(
        reporter, {{"startup_32MiB ratio_to_vault_load", "BM_Startup", "BM_VaultLoad", 2.0}});
    if (const auto& idle = pocket::g_idleWakeupsPerMinute) {
        std::printf("idle_wakeups_per_minute count=%.0f\n", std::round(*idle));
        if (*idle > 2.0)
            status = 1;
    }
    return status;
}
