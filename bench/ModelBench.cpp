// The model's two hot paths against the bare memory operation they cannot beat, taking turns
// round by round: a keystroke search over a full 32 MiB history beside glibc memmem over the same
// folded bytes, and the capture of a 1 MiB text into a full history beside a memcpy of the
// whole history and beside the least a capture must do: copy the new text once and scan it.
#include "BenchRatio.h"
#include "FakeServices.h"

#include "core/PocketRules.h"
#include "model/PocketModel.h"
#include "model/SearchIndex.h"
#include "storage/MemoryKeyStore.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <unistd.h>

namespace pocket {
namespace {

// Text of exactly `bytes` UTF-8 bytes mixing ASCII words and CJK runs.
std::string mixedText(std::size_t bytes, std::mt19937& random) {
    static const char* words[] = {"clipboard",
                                  "history",
                                  "search",
                                  "entry",
                                  "Pocket",
                                  "copy",
                                  "paste",
                                  "value",
                                  "README",
                                  "main.cpp",
                                  "https://example.org/"};
    std::uniform_int_distribution<int> pick(0, 10), han(0x4E00, 0x9FA5), run(2, 12), kind(0, 2);
    std::string out;
    out.reserve(bytes + 64);
    while (out.size() < bytes) {
        if (kind(random) == 0) {
            for (int i = run(random); i > 0; --i) {
                const auto c = static_cast<char32_t>(han(random));
                out.push_back(static_cast<char>(0xE0 | (c >> 12)));
                out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
                out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
            }
            out += "，";
        } else {
            out += words[pick(random)];
            out += kind(random) == 0 ? "\n" : " ";
        }
    }
    while (out.size() > bytes) // cut back to a whole code point
        do
            out.pop_back();
        while ((static_cast<unsigned char>(out.back()) & 0xC0) == 0x80 ||
               static_cast<unsigned char>(out.back()) >= 0xC0);
    out.resize(bytes, 'x');
    return out;
}

History makeHistory(std::size_t count, std::size_t bytesEach, std::uint32_t seed) {
    std::mt19937 random(seed);
    History history;
    for (std::size_t i = 0; i < count; ++i)
        history.emplace_back(PocketEntry::Kind::text, Bytes(mixedText(bytesEach, random)),
                             800'000'000.0 - static_cast<double>(i), i % 3 ? "编辑器" : "Terminal");
    return history;
}

std::size_t contentBytes(const History& history) {
    std::size_t total = 0;
    for (const auto& e : history)
        total += e.content.size();
    return total;
}

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "bench_model: %s failed\n", what);
        std::exit(2);
    }
}

// A model on fakes over a throw-away vault; its saves never run.
struct Bench : test::FakeServices {
    std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("bench_model." + std::to_string(::getpid()));
    std::unique_ptr<PocketModel> model;

    Bench() {
        clock.set(800'000'100.0);
        model = std::make_unique<PocketModel>(services(), folder,
                                              PocketVault(folder, SymmetricKey::random()), true);
        PocketPreferences preferences;
        preferences.itemLimit = 500;
        preferences.retentionDays = 0;
        // Settings come in only through the panel; the bench goes the same way.
        model->setDraftPreferences(preferences);
        model->setExclusionsText("");
        model->savePreferences();
        check(!model->error(), "settings");
    }
    ~Bench() {
        model.reset();
        std::filesystem::remove_all(folder);
    }
};

// 500 entries filling the 32 MiB bound.
constexpr std::size_t searchEntries = 500;
constexpr std::size_t searchEntryBytes = 33'554'432 / searchEntries;
const char* queries[] = {"查询不到的内容zq", "查询不到的内容zqx"}; // two keystrokes

Bench& searchBench() {
    static Bench* bench = [] {
        auto* b = new Bench;
        b->model->setEntries(makeHistory(searchEntries, searchEntryBytes, 1));
        check(contentBytes(b->model->entries()) <= 33'554'432, "32 MiB bound");
        check(contentBytes(b->model->entries()) > 33'000'000, "32 MiB history");
        return b;
    }();
    return *bench;
}

// A keystroke beside its floor: memmem of the query over the same folded texts.
void BM_SearchKeystroke(benchmark::State& state) {
    Bench& b = searchBench();
    SearchIndex index;
    index.sync(b.model->entries());
    std::size_t i = 0;
    bench::rounds(
        state,
        [&] {
            b.model->setQuery(queries[i++ & 1]);
            History found = b.model->filtered();
            benchmark::DoNotOptimize(found.data());
            check(found.empty(), "query not found");
        },
        {{"memmem", [&] {
              const std::string_view q = queries[i & 1];
              std::size_t hits = 0;
              for (std::size_t e = 0; e < index.size(); ++e) {
                  const Bytes& folded = index.text(e).bytes;
                  hits += memmem(folded.data(), folded.size(), q.data(), q.size()) != nullptr;
              }
              benchmark::DoNotOptimize(hits);
          }}});
    state.SetBytesProcessed(state.iterations() *
                            static_cast<std::int64_t>(contentBytes(b.model->entries())));
}

// A full history: 500 entries whose bytes leave room for the newcomer, so one capture inserts,
// drops the oldest by count and folds 1 MiB.
constexpr std::size_t captureEntryBytes = 64'000;
constexpr std::size_t capturedBytes = 1'048'576;

struct CaptureSetup {
    Bench bench;
    History full = makeHistory(500, captureEntryBytes, 2);
    std::vector<std::string> texts;
    CaptureSetup() {
        std::mt19937 random(3);
        for (int i = 0; i < 8; ++i) {
            std::string t = mixedText(capturedBytes, random);
            t[0] = static_cast<char>('A' + i); // folding has upper case to lower
            texts.push_back(std::move(t));
        }
        bench.model->toggleRecording();
        bench.model->setEntries(full);
    }
};

CaptureSetup& captureSetup() {
    static CaptureSetup* setup = new CaptureSetup;
    return *setup;
}

// A capture beside its floors: copying the whole history and the new text (memcpy), and the
// new text copied out of the clipboard's buffer into the history's own and read once more, as
// any check of what was copied reads every byte (copy_and_scan).
void BM_Capture(benchmark::State& state) {
    CaptureSetup& s = captureSetup();
    const std::size_t total = contentBytes(s.full) + capturedBytes;
    std::string target(total, '\0');
    std::size_t i = 0;
    bench::rounds(
        state,
        [&] {
            s.bench.model->setEntries(s.full);
            s.bench.scheduler.runPending(); // drops the cancelled save of the previous round
            s.bench.pasteboard.copyText(s.texts[i++ % s.texts.size()]);
        },
        [&] { s.bench.model->capture(s.bench.pasteboard, "编辑器", "org.example.Editor"); },
        {{"memcpy",
          [&] {
              char* out = target.data();
              for (const auto& e : s.full) {
                  std::memcpy(out, e.content.data(), e.content.size());
                  out += e.content.size();
              }
              std::memcpy(out, s.texts[0].data(), capturedBytes);
              benchmark::DoNotOptimize(target.data());
              benchmark::ClobberMemory();
          }},
         {"copy_and_scan", [&] {
              const std::string& text = s.texts[i % s.texts.size()];
              Bytes copy(text.data(), text.size());
              benchmark::DoNotOptimize(std::memchr(copy.data(), 0, copy.size()));
              benchmark::ClobberMemory();
          }}});
    check(s.bench.model->entries().size() == 500, "capture into a full history");
    check(s.bench.model->entries().front().content.size() == capturedBytes, "captured text");
}

// Each run is repeated and the median of its ratios reported.
void configure(benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)->UseManualTime()->Repetitions(5)->ReportAggregatesOnly(true);
}
BENCHMARK(BM_SearchKeystroke)->Apply(configure);
BENCHMARK(BM_Capture)->Apply(configure);

} // namespace
} // namespace pocket

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    pocket::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return pocket::bench::reportRoundRatios(
        reporter,
        {
            {"search_keystroke_32MiB ratio_to_memmem", "BM_SearchKeystroke", "ratio_to_memmem",
             1.2},
            {"capture_1MiB_into_500 ratio_to_memcpy", "BM_Capture", "ratio_to_memcpy", 3.0},
            {"capture_1MiB_into_500 ratio_to_copy_and_scan", "BM_Capture",
             "ratio_to_copy_and_scan", 5.0},
        });
}
