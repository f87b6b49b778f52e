/*
 * Makes one file operation fail at a time and checks what a save leaves on disk and what its
 * caller is told. The same fault table drives a direct vault save, the model's background save,
 * its final save and the settings save; one more case fails the very first save. Each table-driven
 * test writes a good file, remembers its bytes, arms the fault, saves, clears the faults and reads
 * the file back. That order matters: a fault counts calls from the moment it is armed, and the
 * read back must not meet one. All of these tests judge the outcome through expectIntact.
 */
#include "FaultTable.h"

#include "model/ModelHarness.h"

#include "core/ToolError.h"

#include <gtest/gtest.h>

namespace pocket::test {
namespace {

// The newer entry comes first, 10 seconds old against 20, so back() in the tests below is the
// older one.
History twoEntries(FakeWallClock& clock) {
    return {PocketEntry(PocketEntry::Kind::text, Bytes(std::string("第一条")), clock.now() - 10,
                        "编辑器"),
            PocketEntry(PocketEntry::Kind::text, Bytes(std::string("second")), clock.now() - 20,
                        "终端")};
}

// After a failed replacement: the file is whole and holds `before` (or, for a failure after
// the rename, `after`), and the writer left no temporary behind.
void expectIntact(const InjectedFault& fault, const std::filesystem::path& file,
                  const std::string& bytesBefore, bool holdsBefore, bool holdsAfter) {
    // Comparing bytes is stricter than comparing content: a vault file written again with the same
    // history would carry a new nonce and so differ here.
    if (fault.beforeReplace) {
        EXPECT_EQ(ModelHarness::readFile(file), bytesBefore);
        EXPECT_TRUE(holdsBefore);
    } else {
        EXPECT_TRUE(holdsBefore || holdsAfter);
    }
    EXPECT_TRUE(temporariesOf(file).empty());
}

TEST(FaultInjection, VaultSaveKeepsThePreviousFile) {
    for (const InjectedFault& fault : injectedFaults()) {
        SCOPED_TRACE(fault.name);
        TempDir temp;
        FaultyFileSystem fs;
        FakeWallClock clock;
        PocketVault vault(temp / "Pocketwell", SymmetricKey::random(), fs);
        const History before = twoEntries(clock);
        History after = before;
        // Dropping an entry makes the two histories unequal, so a loaded one can match at most one
        // of them.
        after.erase(after.begin());
        vault.save(before);
        const std::string bytes = ModelHarness::readFile(vault.historyURL());

        // Armed after the first save, whose writes therefore don't count. With nth = 2 the next
        // writeAll succeeds and the one after it fails.
        fs.failNth(fault.op, fault.nth, fault.error);
        try {
            vault.save(after);
            ADD_FAILURE() << "the save reported success";
        } catch (const PlatformError& error) {
            EXPECT_STREQ(error.what(), fault.description);
        }
        fs.clearAll();
        const History loaded = vault.load();
        expectIntact(fault, vault.historyURL(), bytes, loaded == before, loaded == after);

        // The same vault object must still be able to save after the failure.
        vault.save(after);
        EXPECT_EQ(vault.load(), after);
    }
}

TEST(FaultInjection, FirstVaultSaveLeavesNoFile) {
    TempDir temp;
    FaultyFileSystem fs;
    PocketVault vault(temp / "Pocketwell", SymmetricKey::random(), fs);
    fs.failNext(FaultyFileSystem::Op::writeAll, ENOSPC);
    EXPECT_THROW(vault.save({PocketEntry(PocketEntry::Kind::text, Bytes(std::string("x")), 1, "")}),
                 PlatformError);
    EXPECT_FALSE(std::filesystem::exists(vault.historyURL()));
    // Listing temporaries throws if the folder is missing, so this also needs the failed save to
    // have created it.
    EXPECT_TRUE(temporariesOf(vault.historyURL()).empty());
    EXPECT_TRUE(vault.load().empty());
}

TEST(FaultInjection, ModelBackgroundSaveReportsAndKeepsThePreviousFile) {
    for (const InjectedFault& fault : injectedFaults()) {
        SCOPED_TRACE(fault.name);
        ModelHarness h;
        const History before = twoEntries(h.clock);
        h.storeHistory(before);
        const std::string bytes = ModelHarness::readFile(h.historyFile());
        auto model = h.start(true);
        ASSERT_TRUE(model->isLoaded());
        // Recording is switched on so that the check below can show the failed save switching it
        // off.
        model->toggleRecording();
        ASSERT_TRUE(model->recording());

        h.fs.failNth(fault.op, fault.nth, fault.error);
        model->togglePin(model->entries().back());
        // Taken before the save runs: this is the state the save tries to write.
        const History after = model->entries();
        // The pending save runs here, so the fault has to stay armed until it returns.
        h.settleSaves();
        h.fs.clearAll();

        EXPECT_EQ(model->error(),
                  std::optional<std::string>(std::string("保存失败：") + fault.description));
        EXPECT_FALSE(model->recording());
        const History loaded = h.storedHistory();
        expectIntact(fault, h.historyFile(), bytes, loaded == before, loaded == after);

        // The next change saves normally.
        model->togglePin(model->entries().front());
        h.settleSaves();
        EXPECT_EQ(h.storedHistory(), model->entries());
    }
}

TEST(FaultInjection, ModelFinalSaveWritesOnlyItsLine) {
    for (const InjectedFault& fault : injectedFaults()) {
        SCOPED_TRACE(fault.name);
        ModelHarness h;
        const History before = twoEntries(h.clock);
        h.storeHistory(before);
        const std::string bytes = ModelHarness::readFile(h.historyFile());
        auto model = h.start(true);
        model->togglePin(model->entries().back());
        const History after = model->entries();

        h.fs.failNth(fault.op, fault.nth, fault.error);
        // No settleSaves comes first, so the pin change is still unsaved and flush has to write
        // it.
        model->flush();
        h.fs.clearAll();

        EXPECT_EQ(h.errors.str(), "Pocketwell save failed on exit\n");
        EXPECT_FALSE(model->error().has_value());
        const History loaded = h.storedHistory();
        expectIntact(fault, h.historyFile(), bytes, loaded == before, loaded == after);
    }
}

TEST(FaultInjection, SettingsSaveReportsAndKeepsThePreviousFile) {
    for (const InjectedFault& fault : injectedFaults()) {
        // A fault waiting for a second write would never fire, and the error expected below would
        // not appear.
        if (fault.nth > 1)
            continue; // the settings file goes out in one write
        SCOPED_TRACE(fault.name);
        ModelHarness h;
        h.storeHistory(twoEntries(h.clock));
        PocketPreferences stored;
        stored.excludedBundles = {"org.example.Vault"};
        h.storeSettings(stored);
        const std::string bytes = ModelHarness::readFile(h.settingsFile());
        auto model = h.start(true);
        ASSERT_TRUE(model->isLoaded());

        model->openSettings();
        PocketPreferences draft = model->draftPreferences();
        // Both values differ from the stored 300 and 7, so the file shows which version it holds.
        draft.itemLimit = 100;
        draft.retentionDays = 30;
        model->setDraftPreferences(draft);
        h.fs.failNth(fault.op, fault.nth, fault.error);
        model->savePreferences();
        h.fs.clearAll();

        EXPECT_EQ(model->error(), std::optional<std::string>(fault.description));
        const PocketPreferences onDisk =
            json::decodePreferences(ModelHarness::readFile(h.settingsFile()));
        const bool holdsBefore = onDisk.itemLimit == 300 && onDisk.retentionDays == 7 &&
                                 onDisk.excludedBundles == stored.excludedBundles;
        const bool holdsAfter = onDisk.itemLimit == 100 && onDisk.retentionDays == 30;
        expectIntact(fault, h.settingsFile(), bytes, holdsBefore, holdsAfter);
        // After the rename either version may be on disk, so the model's own state is checked just
        // for the earlier steps: old values kept, settings still open.
        if (fault.beforeReplace) {
            EXPECT_EQ(model->preferences().itemLimit, 300);
            EXPECT_TRUE(model->settingsVisible());
        }
    }
}

} // namespace
} // namespace pocket::test
