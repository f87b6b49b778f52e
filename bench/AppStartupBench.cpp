// Start-up of the application with a full history (32 MiB in 300 entries), from the
// delegate's launch to the history window shown on the X server, against loading the same
// vault alone. Prints "startup_32MiB ratio_to_vault_load=<R>" (target at most 2).
#include "BenchRatio.h"
#include "app/LinuxBackends.h"
#include "app/PocketDelegate.h"
#include "app/PocketWindow.h"
#include "core/PocketRules.h"
#include "storage/MemoryKeyStore.h"
#include "storage/PocketKeychain.h"
#include "storage/PocketVault.h"

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QWindow>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <iostream>
#include <map>
#include <sstream>

namespace pocket {
namespace {

constexpr int imageCount = 30;
constexpr int textCount = 270; // with the images, the default limit of 300 entries

Bytes noisePng(int seed) {
    QImage image(200, 200, QImage::Format_RGB32);
    QRandomGenerator random(seed);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, random.generate() | 0xff000000u);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return Bytes(png.toStdString());
}

// About 32 MiB of realistic content: mixed Chinese and Latin text with line breaks, and noisy
// images that do not compress.
History fullHistory(double now) {
    static const char* const words[] = {"会议纪要", "地址", "invoice", "password reset", "链接",
                                        "草稿", "meeting notes", "订单号", "https://example.org/",
                                        "备忘", "函数", "return value;", "快递单号", "summary"};
    History history;
    std::size_t imageBytes = 0;
    for (int i = 0; i < imageCount; ++i) {
        Bytes png = noisePng(i);
        imageBytes += png.size();
        history.emplace_back(PocketEntry::Kind::image, std::move(png), now - 60.0 * (i * 10 + 5),
                             "图片查看器", i % 9 == 0);
    }
    const std::size_t textBytes =
        (PocketRules::maximumBytes - imageBytes - 4096) / static_cast<std::size_t>(textCount);
    QRandomGenerator random(7);
    for (int i = 0; i < textCount; ++i) {
        std::string text = "第 " + std::to_string(i) + " 条\n";
        while (text.size() < textBytes - 32) {
            text += words[random.bounded(14)];
            text += random.bounded(12) == 0 ? "\n" : " ";
        }
        text.resize(textBytes - 32);
        history.emplace_back(PocketEntry::Kind::text, Bytes(decodeUtf8Lossy(text)),
                             now - 60.0 * i, i % 3 ? "Firefox" : "终端", i % 40 == 0);
    }
    return history;
}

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
