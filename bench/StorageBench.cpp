// Save and load of a full (32 MiB) and a typical (300-entry) history, each beside its floors
// taking turns round by round: the bare file operations on the same number of bytes, and for a
// load also the work the sealed format cannot skip (read the file, AES-256-GCM-open it).
#include "BenchRatio.h"
#include "core/PocketJson.h"
#include "storage/PocketVault.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <memory>
#include <openssl/evp.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace pocket;

std::string randomBytes(std::mt19937_64& random, std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
        const std::uint64_t v = random();
        std::memcpy(bytes.data() + i, &v, 8);
    }
    return bytes;
}

// Mixed ASCII and CJK text of about `size` bytes.
std::string mixedText(std::mt19937_64& random, std::size_t size) {
    static const char* const pieces[] = {
        "The quick brown fox ", "剪贴板历史 ", "jumps over 42 lazy dogs. ",
        "加密保存在本机。",     "\n",          "password=hunter2 ",
        "复制并返回 · "};
    std::string text;
    while (text.size() < size)
        text += pieces[random() % std::size(pieces)];
    return text;
}

History fullHistory() {
    std::mt19937_64 random(1);
    History history;
    for (int i = 0; i < 4; ++i)
        history.emplace_back(PocketEntry::Kind::image, Bytes(randomBytes(random, 4u << 20)),
                             700'000'000.0 + i, "图像编辑器");
    for (int i = 0; i < 500; ++i)
        history.emplace_back(PocketEntry::Kind::text, Bytes(mixedText(random, 32'000)),
                             700'000'100.0 + i * 0.37, i % 2 ? "终端" : "Firefox", i % 50 == 0);
    return history;
}

History typicalHistory() {
    std::mt19937_64 random(2);
    History history;
    for (int i = 0; i < 300; ++i)
        history.emplace_back(PocketEntry::Kind::text,
                             Bytes(mixedText(random, 40 + random() % 2000)),
                             700'000'000.0 + i * 1.25, "编辑器", i % 30 == 0);
    return history;
}

struct Setup {
    std::filesystem::path folder;
    History full = fullHistory();
    History typical = typicalHistory();
    SymmetricKey key = SymmetricKey::random();

    Setup() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "pocket-bench.XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        folder = pattern;
    }
    ~Setup() {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

Setup& setup() {
    static Setup instance;
    return instance;
}

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "bench_storage: %s failed\n", what);
        std::exit(1);
    }
}

// What any whole-file replacement costs: write, flush and rename the same bytes.
void writeFloor(const std::filesystem::path& target, const std::string& bytes) {
    const auto temporary = target.parent_path() / (".floor.tmp");
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    check(fd >= 0, "open");
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        check(n > 0, "write");
        done += static_cast<std::size_t>(n);
    }
    check(::fsync(fd) == 0, "fsync");
    ::close(fd);
    check(::rename(temporary.c_str(), target.c_str()) == 0, "rename");
}

// What any load costs: read the whole file into memory.
std::string readFloor(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    check(fd >= 0, "open");
    struct stat info {};
    ::fstat(fd, &info);
    std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        check(n > 0, "read");
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return bytes;
}

const History& historyFor(int which) { return which == 0 ? setup().full : setup().typical; }
std::filesystem::path folderFor(int which) {
    return setup().folder / (which == 0 ? "full" : "typical");
}

// What any load of a sealed file costs: read it into memory that is not cleared first and
// open it in place (nonce, ciphertext, tag; NIST SP 800-38D).
void readAndOpenFloor(const std::filesystem::path& path, EVP_CIPHER_CTX* context) {
    const std::size_t size = std::filesystem::file_size(path);
    std::unique_ptr<unsigned char[]> bytes(new unsigned char[size]);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    check(fd >= 0, "open");
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, bytes.get() + done, size - done);
        check(n > 0, "read");
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    unsigned char* text = bytes.get() + 12;
    const int textSize = static_cast<int>(size - 12 - 16);
    int written = 0;
    check(EVP_DecryptInit_ex(context, EVP_aes_256_gcm(), nullptr, setup().key.data(),
                             bytes.get()) == 1 &&
              EVP_DecryptUpdate(context, text, &written, text, textSize) == 1 &&
              EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_TAG, 16, text + textSize) == 1 &&
              EVP_DecryptFinal_ex(context, text + textSize, &written) == 1,
          "open sealed file");
    benchmark::DoNotOptimize(bytes.get());
}

// A save beside its floor: writing, flushing and renaming the same number of bytes.
void BM_Save(benchmark::State& state) {
    const PocketVault vault(folderFor(static_cast<int>(state.range(0))), setup().key);
    const History& history = historyFor(static_cast<int>(state.range(0)));
    vault.save(history);
    const std::string bytes = readFloor(vault.historyURL());
    const auto target = vault.directory() / "floor.bin";
    bench::rounds(state, [&] { vault.save(history); },
                  {{"floor", [&] { writeFloor(target, bytes); }}});
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}

// A load beside its floors: the bare read of the file, and the read with the opening of the
// sealed text.
void BM_Load(benchmark::State& state) {
    const PocketVault vault(folderFor(static_cast<int>(state.range(0))), setup().key);
    vault.save(historyFor(static_cast<int>(state.range(0))));
    const auto path = vault.historyURL();
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    History loaded;
    bench::rounds(
        state,
        // Letting go of a history wipes its bytes: that belongs to the end of its use, not to
        // loading it.
        [&] { loaded.clear(); },
        [&] {
            loaded = vault.load();
            benchmark::DoNotOptimize(loaded.data());
        },
        {{"floor",
          [&] {
              std::string bytes = readFloor(path);
              benchmark::DoNotOptimize(bytes.data());
          }},
         {"read_and_open", [&] { readAndOpenFloor(path, context); }}});
    EVP_CIPHER_CTX_free(context);
    check(loaded == historyFor(static_cast<int>(state.range(0))), "round trip");
}

// Arguments: 0 = the 32 MiB history, 1 = the 300-entry one. Each run is repeated and the
// median of its ratios reported.
void configure(benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)->UseManualTime()->Repetitions(5)->ReportAggregatesOnly(true);
}
BENCHMARK(BM_Save)->Arg(0)->Apply(configure);
BENCHMARK(BM_Load)->Arg(0)->Apply(configure);
BENCHMARK(BM_Save)->Arg(1)->Apply(configure);
BENCHMARK(BM_Load)->Arg(1)->Apply(configure);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    const std::size_t fullBytes = [] {
        std::size_t total = 0;
        for (const auto& e : setup().full)
            total += e.content.size();
        return total;
    }();
    check(fullBytes <= 33'554'432, "32 MiB bound");

    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return bench::reportRoundRatios(
        reporter,
        {
            {"save_32MiB ratio_to_floor", "BM_Save/0", "ratio_to_floor", 2.0},
            {"load_32MiB ratio_to_floor", "BM_Load/0", "ratio_to_floor", 3.0},
            {"load_32MiB ratio_to_read_and_open", "BM_Load/0", "ratio_to_read_and_open", 2.0},
            {"save_300 ratio_to_floor", "BM_Save/1", "ratio_to_floor", 2.5},
            {"load_300 ratio_to_floor", "BM_Load/1", "ratio_to_floor", 3.0},
            {"load_300 ratio_to_read_and_open", "BM_Load/1", "ratio_to_read_and_open", 2.5},
        });
}
