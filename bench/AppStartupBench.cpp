// Start-up of the application with a full history (32 MiB in 300 entries), from the
// delegate's launch to the history window shown on the X server, against loading the same
// vault alone. Prints "startup_32MiB ratio_to_vault_load=<R>" (target at most 2).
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
#include <QTemporaryDir>
#include <QWindow>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <iostream>
#include <map>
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
        keyStore.put(PocketKeychain::service(), PocketKeychain::account,
                     std::string(key.view()));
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

void BM_Startup(benchmark::State& state) {
    Fixture& f = fixture();
    LinuxBackends backends;
    std::ostringstream out, err;
    PocketServices services = backends.services(err);
    services.keyStore = f.keyStore;
    for (auto _ : state) {
        auto delegate = std::make_unique<PocketDelegate>(DelegateEnvironment{
            services, f.support, f.support.parent_path(), backends.shortcut(), out,
            "/usr/bin/import", [](int) {}});
        delegate->launch({"pocketwell"});
        QWindow* window = delegate->window()->windowHandle();
        while (!window || !window->isExposed()) {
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

BENCHMARK(BM_VaultLoad)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Startup)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

} // namespace
} // namespace pocket

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    pocket::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return pocket::bench::reportRatios(
        reporter, {{"startup_32MiB ratio_to_vault_load", "BM_Startup", "BM_VaultLoad", 2.0}});
}
