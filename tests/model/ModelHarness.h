#pragma once

#include "FakeServices.h"
#include "support/FaultyFileSystem.h"
#include "support/TempDir.h"

#include "core/PocketJson.h"
#include "model/PocketModel.h"
#include "storage/MemoryKeyStore.h"
#include "storage/PocketKeychain.h"

#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

namespace pocket::test {

using namespace std::chrono_literals;

// Every service of the model faked, over a real temporary folder.
struct ModelHarness : FakeServices {
    TempDir temp;
    FaultyFileSystem fs;

    std::filesystem::path folder() const { return temp / "Pocketwell"; }
    std::filesystem::path historyFile() const { return folder() / "history.aesgcm"; }
    std::filesystem::path settingsFile() const { return folder() / "settings.json"; }

    SaveQueue* queueOverride = nullptr; // a real-thread queue instead of the manual one

    PocketServices services() {
        PocketServices services = FakeServices::services();
        services.fileSystem = fs;
        if (queueOverride)
            services.saveQueue = *queueOverride;
        return services;
    }
    // Start-up with the key store answering at once.
    std::unique_ptr<PocketModel> start(bool skipTimer = false) {
        auto model = startOpening(skipTimer);
        worker.runAll();
        scheduler.runPending();
        return model;
    }
    // Start-up while the key store has not answered (an unlock prompt is up): the key-store
    // call waits in `worker` until worker.runAll().
    std::unique_ptr<PocketModel> startOpening(bool skipTimer = false) {
        return std::make_unique<PocketModel>(services(), folder(), std::nullopt, skipTimer);
    }

    // The key in the key store, made on first use.
    SymmetricKey key() {
        if (auto stored = keyStore.stored(PocketKeychain::service(), PocketKeychain::account))
            return SymmetricKey(*stored);
        SymmetricKey fresh = SymmetricKey::random();
        keyStore.put(PocketKeychain::service(), PocketKeychain::account, std::string(fresh.view()));
        return fresh;
    }
    PocketVault vault() { return PocketVault(folder(), key()); }
    void storeHistory(const History& history) { vault().save(history); }
    History storedHistory() { return vault().load(); }
    void storeSettings(const PocketPreferences& preferences) {
        std::filesystem::create_directories(folder());
        writeFile(settingsFile(), json::encodePreferences(preferences));
    }
    static void writeFile(const std::filesystem::path& path, const std::string& bytes);
    static std::string readFile(const std::filesystem::path& path);

    // One poll: the changes a reporting pasteboard holds are delivered, then the timer fires
    // and the posted tick runs.
    void poll() {
        pasteboard.deliverChanges();
        scheduler.advance(750ms);
    }
    // Lets the pending save fall due and runs the save queue and what it posted back.
    void settleSaves() {
        scheduler.advance(1500ms);
        saveQueue.runAll();
        scheduler.runPending();
    }
    int fileWrites() const { return fs.calls(FaultyFileSystem::Op::rename); }

    PocketEntry entry(std::string text, double age, bool pinned = false,
                      std::string source = "编辑器") {
        return PocketEntry(PocketEntry::Kind::text, Bytes(std::move(text)), clock.now() - age,
                           std::move(source), pinned);
    }
};

inline void ModelHarness::writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline std::string ModelHarness::readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace pocket::test
