// What a core file holds when a process with the key and the history crashes: never the key,
// never the bytes of an entry the model has let go. These tests crash a child for real, with
// core files allowed, and read the file it leaves.
#include "model/ModelHarness.h"

#include "storage/SecretMemory.h"
#include "storage/SymmetricKey.h"

#include <gtest/gtest.h>

#include <openssl/rand.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>

namespace pocket::test {
namespace {

// Written straight from where the bytes are: a copy would leave them in the child's heap.
void report(int fd, std::string_view line) {
    (void)!::write(fd, line.data(), line.size());
    (void)!::write(fd, "\n", 1);
}

// Why this machine cannot write a core file into the crashing process's folder, if it cannot.
std::optional<std::string> coreFilesUnavailable() {
    std::ifstream in("/proc/sys/kernel/core_pattern");
    std::string pattern;
    std::getline(in, pattern);
    if (pattern.empty() || pattern[0] == '|' || pattern.find('/') != std::string::npos)
        return "core files go elsewhere here (core_pattern \"" + pattern + "\")";
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_CORE, &limit) != 0 || limit.rlim_max == 0)
        return std::string("the hard core-size limit is 0 here");
    return std::nullopt;
}

struct Crash {
    std::string output;              // what the child reported
    std::optional<std::string> core; // the core file's bytes, when one was written

    std::vector<std::string> lines() const {
        std::vector<std::string> result;
        std::istringstream in(output);
        for (std::string line; std::getline(in, line);)
            result.push_back(line);
        return result;
    }
};

// Runs `body` in a child with core files allowed; `body` reports what to look for through the
// descriptor it is given and ends by aborting while its secrets are alive.
Crash crashWithCore(const std::function<void(int reportFd)>& body) {
    TempDir folder;
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        struct rlimit limit {};
        ::getrlimit(RLIMIT_CORE, &limit);
        limit.rlim_cur = limit.rlim_max;
        if (::chdir(folder.path().c_str()) != 0 || ::setrlimit(RLIMIT_CORE, &limit) != 0 ||
            ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0) != 0)
            ::_exit(90);
        ::signal(SIGABRT, SIG_DFL);
        body(pipeFds[1]);
        ::_exit(91); // the body did not crash
    }
    ::close(pipeFds[1]);
    Crash crash;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        crash.output.append(buffer, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFSIGNALED(status) && WCOREDUMP(status))
        for (const auto& file : std::filesystem::directory_iterator(folder.path()))
            if (file.path().filename().string().starts_with("core"))
                crash.core = ModelHarness::readFile(file.path());
    return crash;
}

bool holds(const std::string& core, const std::string& bytes) {
    return core.find(bytes) != std::string::npos;
}

TEST(CoreDump, TheKeyIsNotInTheCoreFileOfACrash) {
    if (const auto why = coreFilesUnavailable())
        GTEST_SKIP() << *why;
    const Crash crash = crashWithCore([](int fd) {
        const SymmetricKey key = SymmetricKey::random();
        const PocketVault vault(std::filesystem::current_path() / "Pocketwell", key);
        // The same kind of bytes in ordinary memory: shows that the core holds the heap.
        auto control = std::make_unique<std::array<unsigned char, SymmetricKey::size>>();
        RAND_bytes(control->data(), static_cast<int>(control->size()));
        (void)!::write(fd, key.data(), SymmetricKey::size);
        (void)!::write(fd, control->data(), control->size());
        ::close(fd);
        std::abort();
    });
    ASSERT_EQ(crash.output.size(), 2 * SymmetricKey::size);
    ASSERT_TRUE(crash.core) << "the crash wrote no core file";
    EXPECT_TRUE(holds(*crash.core, crash.output.substr(SymmetricKey::size)))
        << "the core misses the heap";
    EXPECT_FALSE(holds(*crash.core, crash.output.substr(0, SymmetricKey::size)))
        << "the key is in the core file";
}

// An entry the model lets go takes its bytes with it: the core of a later crash holds the
// entries that remain, not the one removed, cleared or trimmed.
TEST(CoreDump, AnEntryLetGoIsNotInTheCoreFileOfALaterCrash) {
    if (const auto why = coreFilesUnavailable())
        GTEST_SKIP() << *why;
    enum class Release { removed, cleared, trimmed };
    for (const Release release : {Release::removed, Release::cleared, Release::trimmed}) {
        const Crash crash = crashWithCore([release](int fd) {
            // The texts are made in secret memory, so this child holds no copy of its own.
            const SecretMemory random(48);
            RAND_bytes(reinterpret_cast<unsigned char*>(random.data()), 48);
            const SecretMemory texts(96);
            for (std::size_t i = 0; i < 96; ++i)
                texts.data()[i] =
                    "0123456789abcdef"[static_cast<unsigned char>(random.data()[i / 2]) >>
                                           (i % 2 * 4) &
                                       15];
            const std::string_view gone(texts.data(), 48);
            const std::string_view kept(texts.data() + 48, 48);

            ModelHarness h;
            report(fd, h.temp.path().string()); // the parent removes it: this child never returns
            const double age = release == Release::trimmed ? 8 * 86400.0 : 60.0;
            h.storeHistory({h.entry(std::string(gone), age), h.entry(std::string(kept), 30, true)});
            auto model = h.start(true);
            if (release == Release::removed)
                model->remove(model->entries().back());
            if (release == Release::cleared) {
                h.confirmation.answerWith(1);
                model->clearHistory();
            }
            h.settleSaves();
            const Bytes control(std::string(kept.substr(0, 24)) + "+");
            report(fd, gone);
            report(fd, control.view());
            ::close(fd);
            if (model->entries().size() != (release == Release::cleared ? 0u : 1u))
                ::_exit(92);
            std::abort();
        });
        SCOPED_TRACE(static_cast<int>(release));
        const auto report = crash.lines();
        if (!report.empty())
            std::filesystem::remove_all(report[0]);
        ASSERT_EQ(report.size(), 3u);
        ASSERT_TRUE(crash.core) << "the crash wrote no core file";
        EXPECT_TRUE(holds(*crash.core, report[2])) << "the core misses the heap";
        // The allocator writes its own links over the start of a freed block: look for the end.
        EXPECT_FALSE(holds(*crash.core, report[1].substr(24))) << "a released entry is in the core";
    }
}

// Whatever the machine does with core files: the key's memory is marked "dd" (do not dump)
// in the process's own map, and is unmapped when the last copy goes.
std::string vmFlagsOf(const void* address) {
    std::ifstream smaps("/proc/self/smaps");
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    bool inside = false;
    for (std::string line; std::getline(smaps, line);) {
        std::uintptr_t start = 0, end = 0;
        char dash = 0;
        std::istringstream range(line);
        if (range >> std::hex >> start >> dash >> end && dash == '-' &&
            line.find(':') > line.find(' '))
            inside = start <= at && at < end;
        else if (inside && line.starts_with("VmFlags:"))
            return line;
    }
    return {};
}

TEST(CoreDump, KeyMemoryIsMarkedNotToBeDumpedAndGoesWithTheLastCopy) {
    const void* address = nullptr;
    {
        const SymmetricKey key(std::string(32, 'k'));
        const SymmetricKey copy = key;
        address = key.data();
        EXPECT_EQ(copy.data(), key.data()) << "copies share one secret page";
        EXPECT_NE(vmFlagsOf(address).find(" dd"), std::string::npos) << vmFlagsOf(address);
        const SecretMemory history(5'000'000);
        EXPECT_NE(vmFlagsOf(history.data() + 4'999'999).find(" dd"), std::string::npos);
    }
    EXPECT_EQ(vmFlagsOf(address), "") << "the key's page is still mapped";
}

// Released secret memory may be handed out again: whoever gets it next finds only zeros,
// in memory still marked not to be dumped, whether it is a kept mapping or a fresh one.
TEST(CoreDump, SecretMemoryHandedOutAgainHoldsNothingOfTheLastUser) {
    const struct {
        std::size_t first, second;
    } cases[] = {{300'000, 290'000},
                 {300'000, 200'000},
                 {100'000, 400'000},
                 {5'000'000, 4'900'000},
                 {40'000'000, 39'000'000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + " then " + std::to_string(c.second));
        {
            const SecretMemory first(c.first);
            std::memset(first.data(), 'p', first.size());
        }
        const SecretMemory second(c.second);
        ASSERT_GE(second.capacity(), second.size());
        const char* const end = second.data() + second.capacity();
        EXPECT_EQ(std::find_if(static_cast<const char*>(second.data()), end,
                               [](char b) { return b != 0; }),
                  end);
        EXPECT_NE(vmFlagsOf(second.data()).find(" dd"), std::string::npos);
        EXPECT_NE(vmFlagsOf(end - 1).find(" dd"), std::string::npos);
    }
}

} // namespace
} // namespace pocket::test
