// A child process saves a growing history in a loop; the parent kills it with SIGKILL at
// random moments. After every kill the file must open under the key and hold one of the two
// states the child was between, and the writer's temporaries must not pile up.
#include "FaultTable.h"

#include "storage/PocketVault.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <iostream>
#include <map>
#include <random>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace pocket::test {
namespace {

constexpr int kills = 200;
constexpr int window = 24; // entries kept per state, so files stay small and vary in size

Uuid idOf(int i) {
    std::array<std::uint8_t, 16> bytes{};
    for (int b = 0; b < 4; ++b)
        bytes[static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(i >> (8 * b));
    bytes[6] = 0x40;
    bytes[8] = 0x80;
    return Uuid(bytes);
}

// The history after the child's n-th save.
History stateOf(int n) {
    History history;
    for (int i = n; i >= 1 && i > n - window; --i) {
        std::string content =
            "条目 " + std::to_string(i) + std::string(static_cast<std::size_t>(i % 7) * 300, 'x');
        history.emplace_back(PocketEntry::Kind::text, Bytes(std::move(content)), 800'000'000.0 + i,
                             "crash", i % 5 == 0, idOf(i));
    }
    return history;
}

struct Progress {
    std::int32_t saved; // 0: about to save `state`; 1: `state` is saved
    std::int32_t state;
};

bool readProgress(int fd, Progress& progress) {
    auto* out = reinterpret_cast<char*>(&progress);
    std::size_t done = 0;
    while (done < sizeof progress) {
        ssize_t n = ::read(fd, out + done, sizeof progress - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

[[noreturn]] void saveForever(const PocketVault& vault, int first, int fd) {
    try {
        for (int n = first;; ++n) {
            Progress about{0, n};
            if (::write(fd, &about, sizeof about) != sizeof about)
                ::_exit(4);
            vault.save(stateOf(n));
            Progress done{1, n};
            if (::write(fd, &done, sizeof done) != sizeof done)
                ::_exit(4);
        }
    } catch (...) {
        ::_exit(3);
    }
}

TEST(CrashSafety, SigkillDuringSavesLeavesAWholeFile) {
    TempDir temp;
    const PocketVault vault(temp / "Pocketwell", SymmetricKey::random());
    vault.save(stateOf(0));

    // Spread the kills over about three saves' time, so they land in every step of a save.
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 10; ++i)
        vault.save(stateOf(window));
    const auto saveTime = (std::chrono::steady_clock::now() - start) / 10;
    vault.save(stateOf(0));

    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<long long> delay(
        0, std::chrono::duration_cast<std::chrono::microseconds>(saveTime * 3).count() + 200);

    int committed = 0;
    int killedMidSave = 0;
    int landedNew = 0;
    int streak = 0; // children in a row that completed no save
    std::size_t mostTemporaries = 0;
    std::map<std::string, int> stateOfNonce;
    for (int round = 0; round < kills; ++round) {
        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ends[0]);
            saveForever(vault, committed + 1, ends[1]);
        }
        ::close(ends[1]);
        Progress last{};
        ASSERT_TRUE(readProgress(ends[0], last)) << "the child never reported";
        std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "the child ended on its own with status " << status;
        bool completedASave = false;
        for (Progress next{}; readProgress(ends[0], next);) {
            last = next;
            completedASave = completedASave || next.saved == 1;
        }
        ::close(ends[0]);

        History loaded;
        ASSERT_NO_THROW(loaded = vault.load()) << "round " << round;
        if (loaded == stateOf(last.state)) {
            landedNew += last.saved == 0;
            committed = last.state;
        } else {
            ASSERT_EQ(last.saved, 0) << "a reported save is missing, round " << round;
            ASSERT_EQ(loaded, stateOf(last.state - 1)) << "round " << round;
            committed = last.state - 1;
        }
        killedMidSave += last.saved == 0;

        // A nonce must never repeat under one key (SP 800-38D), also across forked writers.
        const std::string nonce = FileSystem::real()
                                      .readFile(vault.historyURL(), PocketVault::maximumFileBytes)
                                      .substr(0, 12);
        const auto [seen, fresh] = stateOfNonce.emplace(nonce, committed);
        ASSERT_TRUE(fresh || seen->second == committed) << "a nonce was reused, round " << round;

        streak = completedASave ? 1 : streak + 1;
        const std::size_t temporaries = temporariesOf(vault.historyURL()).size();
        mostTemporaries = std::max(mostTemporaries, temporaries);
        ASSERT_LE(temporaries, static_cast<std::size_t>(streak)) << "round " << round;
    }

    // The next successful save removes what the killed writers left.
    vault.save(stateOf(committed + 1));
    EXPECT_TRUE(temporariesOf(vault.historyURL()).empty());
    EXPECT_EQ(vault.load(), stateOf(committed + 1));
    // The kills must really have hit saves in progress, or this test proves nothing.
    EXPECT_GT(killedMidSave, 0);

    std::cout << "kills " << kills << ", during a save " << killedMidSave << " (new state on disk "
              << landedNew << "), states reached " << committed << ", most temporaries "
              << mostTemporaries << "\n";
}

// A copy waiting for its delayed save when the display ends: the toolkit calls exit() and the
// final save runs from the program's exit handler, which was registered before OpenSSL was
// first used. OpenSSL's own exit handler, registered later, runs first; unless it was kept
// from registering one, the save then uses freed state and the process dies of SIGSEGV.
TEST(CrashSafety, FinalSaveFromAnExitHandlerRegisteredBeforeOpenSslsFirstUse) {
    TempDir temp;
    const std::string key = "exit-handler-test-key, 32 bytes.";
    ASSERT_EQ(key.size(), SymmetricKey::size);
    const std::string folder = (temp / "Pocketwell").string();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A fresh process: this one has used OpenSSL already.
        ::execl(POCKET_SAVE_AT_EXIT, POCKET_SAVE_AT_EXIT, folder.c_str(), key.c_str(), nullptr);
        ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_FALSE(WIFSIGNALED(status)) << "the final save died of signal " << WTERMSIG(status);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    const History loaded = PocketVault(folder, SymmetricKey(key)).load();
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded.front().content.str(), "最后一次保存");
}

} // namespace
} // namespace pocket::test
