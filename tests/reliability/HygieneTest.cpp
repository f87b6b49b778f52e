// Key bytes do not outlive their holder, and no history content, key or key-store secret
// reaches the standard streams, whatever the model goes through.
#include "FaultTable.h"

#include "model/ModelHarness.h"

#include "core/Base64.h"
#include "storage/SymmetricKey.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <iostream>
#include <new>
#include <unistd.h>

namespace pocket::test {
namespace {

const std::string rawKey = "KEYBYTES-0123456789-abcdefghijkl";

// The value holds only a handle: the key's bytes live in secret memory (left out of core
// dumps, see CoreDumpTest), and a copy keeps them after the original goes.
TEST(Hygiene, KeyBytesLiveOutsideTheValueAndOutliveNoCopy) {
    alignas(SymmetricKey) unsigned char storage[sizeof(SymmetricKey)];
    auto* key = new (storage) SymmetricKey(rawKey);
    ASSERT_EQ(key->view(), rawKey);
    const std::string_view inside(reinterpret_cast<const char*>(storage), sizeof storage);
    EXPECT_EQ(inside.find(rawKey.substr(0, 8)), std::string_view::npos);
    *key = SymmetricKey();
    EXPECT_EQ(key->view(), std::string(32, '\0'));
    key->~SymmetricKey();

    key = new (storage) SymmetricKey(rawKey);
    SymmetricKey copy(*key);
    key->~SymmetricKey();
    EXPECT_EQ(copy.view(), rawKey);
}

// Sends the process's own standard output and error to files while it lives.
class CapturedStreams {
public:
    CapturedStreams() {
        std::fflush(nullptr);
        std::cout.flush();
        std::cerr.flush();
        for (int i = 0; i < 2; ++i) {
            const int fd = i + 1;
            m_saved[i] = ::dup(fd);
            const int file =
                ::open((m_temp / std::to_string(fd)).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(file, fd);
            ::close(file);
        }
    }
    ~CapturedStreams() { restore(); }
    // Restores the streams and answers what was written to (stdout, stderr).
    std::pair<std::string, std::string> take() {
        restore();
        return {ModelHarness::readFile(m_temp / "1"), ModelHarness::readFile(m_temp / "2")};
    }

private:
    void restore() {
        if (m_saved[0] < 0)
            return;
        std::fflush(nullptr);
        std::cout.flush();
        std::cerr.flush();
        for (int i = 0; i < 2; ++i) {
            ::dup2(m_saved[i], i + 1);
            ::close(m_saved[i]);
            m_saved[i] = -1;
        }
    }
    TempDir m_temp;
    int m_saved[2] = {-1, -1};
};

void expectNoSecret(const std::string& stream, const std::vector<std::string>& secrets) {
    for (const auto& secret : secrets)
        EXPECT_EQ(stream.find(secret), std::string::npos) << "a secret reached a standard stream";
}

TEST(Hygiene, NothingButTheExitLineReachesTheStandardStreams) {
    const std::string storedSecret = "stored-password-Ж7q";
    const std::string copiedSecret = "copied-password-Ψ3z";
    const std::string hiddenSecret = "concealed-password-Ω9x";
    ModelHarness h;
    h.keyStore.put(PocketKeychain::service(), PocketKeychain::account, rawKey);
    h.storeHistory({h.entry(storedSecret, 5)});

    CapturedStreams streams;
    {
        PocketServices services = h.services();
        services.errorStream = std::cerr;
        PocketModel model(services, h.folder(), std::nullopt, false);
        h.worker.runAll();
        h.scheduler.runPending();
        model.toggleRecording();
        h.workspace.bringToFront("编辑器", "org.example.Editor");
        h.pasteboard.copyText(copiedSecret);
        h.poll();
        h.pasteboard.copyText(hiddenSecret, {"org.nspasteboard.ConcealedType"});
        h.poll();
        ASSERT_TRUE(model.isLoaded());
        ASSERT_EQ(model.entries().size(), 2u);
        ASSERT_EQ(model.entries().front().text(), copiedSecret);
        model.setQuery("password");
        (void)model.filtered();
        model.copy(model.entries().front(), false);

        // Failing saves of the history and the settings, then a failing final save.
        h.fs.failAlways(FaultyFileSystem::Op::writeAll, ENOSPC);
        model.togglePin(model.entries().front());
        h.settleSaves();
        model.openSettings();
        model.savePreferences();
        model.flush();
        h.fs.clearAll();
        EXPECT_TRUE(model.error().has_value());
    }
    // A start whose key cannot be read.
    h.keyStore.failFindWith(KeyStatus::accessDenied);
    PocketServices services = h.services();
    services.errorStream = std::cerr;
    {
        PocketModel unloaded(services, h.folder(), std::nullopt, true);
        h.worker.runAll();
        h.scheduler.runPending();
        EXPECT_FALSE(unloaded.isLoaded());
    }

    auto [out, err] = streams.take();
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "Pocketwell save failed on exit\n");
    const std::vector<std::string> secrets = {storedSecret,           copiedSecret,
                                              hiddenSecret,           rawKey,
                                              base64::encode(rawKey), base64::encode(copiedSecret)};
    expectNoSecret(out, secrets);
    expectNoSecret(err, secrets);
}

} // namespace
} // namespace pocket::test
