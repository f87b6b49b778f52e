/*
 * Drives the model through start-up: reading the settings and history files, obtaining the key and
 * handing over the result, with failures injected along the way. The files are read first; the key
 * lookup is a job on the worker, and its answer takes effect when the scheduler runs it on the
 * main thread. The harness's start returns with both steps done; otherwise a test runs them by
 * hand. The recurring rule is that a model that has not loaded writes neither file, whatever the
 * user does, which the write counters and the save queue make visible.
 */
#include "ModelHarness.h"

#include "core/PocketRules.h"

#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>
#include <new>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace pocket::test {
namespace {

// Returns the permission bits together with the set-ID and sticky bits. If stat fails, the failure
// is recorded and the zeroed struct yields 0; a fatal ASSERT cannot be used in a function that
// returns a value.
mode_t modeOf(const std::filesystem::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

TEST(ModelStartup, FirstStartCreatesKeyAndFolderAndSchedulesNothing) {
    ModelHarness h;
    auto model = h.start();

    // With neither key nor history present, start-up creates exactly one 32-byte key. The next
    // case shows that an existing history rules this out.
    EXPECT_EQ(h.keyStore.addCount(), 1);
    const auto key = h.keyStore.stored(PocketKeychain::service(), PocketKeychain::account);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->size(), 32u);
    EXPECT_EQ(modeOf(h.folder()), 0700u);
    EXPECT_TRUE(model->isLoaded());
    EXPECT_FALSE(model->error());
    EXPECT_TRUE(model->entries().empty());
    EXPECT_FALSE(model->recording());
    EXPECT_EQ(model->status(), "当前已暂停，开启后记录新复制的内容。");
    EXPECT_EQ(model->directory(), h.folder());
    EXPECT_EQ(model->settingsURL(), h.settingsFile());

    std::string expected;
    for (const auto& id : PocketPreferences::defaultExcludedBundles())
        expected += (expected.empty() ? "" : "\n") + id;
    EXPECT_EQ(model->exclusionsText(), expected);

    // Five seconds exceed the 1.5-second save delay, so a save scheduled at start-up would be in
    // the queue by now.
    h.scheduler.advance(5s);
    h.saveQueue.runAll();
    EXPECT_EQ(h.saveQueue.jobsRun(), 0);
    EXPECT_FALSE(std::filesystem::exists(h.historyFile()));
    EXPECT_FALSE(std::filesystem::exists(h.settingsFile()));
}

// A history file whose key is gone must stay exactly as it is: nothing the unloaded model
// does may write either file.
TEST(ModelStartup, HistoryWithoutKeyLeavesEverythingUntouched) {
    ModelHarness h;
    std::filesystem::create_directories(h.folder());
    const std::string original(100, '\x5a');
    h.writeFile(h.historyFile(), original);

    auto model = h.start();
    // No key is created here, unlike on a first start: a new one could not open the existing
    // history, and saving under it would replace data that only the old key can read.
    EXPECT_EQ(h.keyStore.addCount(), 0);
    EXPECT_FALSE(model->isLoaded());
    EXPECT_EQ(model->error(),
              "历史未能安全载入：无法读取历史加密密钥（-25300）。请检查密钥环访问权限；"
              "原历史文件不会被覆盖。");
    EXPECT_EQ(model->status(), "当前已暂停，开启后记录新复制的内容。");

    // Clearing the start-up error makes sure that the next text comes from toggleRecording.
    model->setError(std::nullopt);
    model->toggleRecording();
    EXPECT_EQ(model->error(), "历史存储未就绪，请先解决密钥环或文件读取问题。");
    EXPECT_FALSE(model->recording());

    // An answer stands ready, yet the dialog is not asked: clearing checks first that the history
    // is loaded.
    h.confirmation.answerWith(1);
    model->clearHistory();
    EXPECT_EQ(h.confirmation.askCount(), 0);
    EXPECT_EQ(model->error(), "历史尚未安全载入，不会覆盖或删除原文件。");

    model->openSettings();
    model->savePreferences();
    EXPECT_EQ(model->error(), "历史存储尚未就绪。");
    EXPECT_TRUE(model->settingsVisible());

    // Several routes to a write are tried in turn: an explicit persist, a polled copy, the delayed
    // saves and the final flush.
    model->persist();
    h.pasteboard.copyText("after start");
    h.poll();
    h.settleSaves();
    model->flush();
    EXPECT_EQ(h.saveQueue.jobsRun(), 0);
    EXPECT_EQ(h.errors.str(), "");
    EXPECT_EQ(h.readFile(h.historyFile()), original);
    EXPECT_FALSE(std::filesystem::exists(h.settingsFile()));
    EXPECT_EQ(h.fileWrites(), 0);
}

// Only the program's own texts reach the error line: a foreign exception's English message
// is replaced by the unknown-error text, at start-up and in an operation.
TEST(ModelStartup, ForeignFailuresShowTheUnknownErrorText) {
    struct ThrowingKeyStore : MemoryKeyStore {
        KeyStoreLookup find(const std::string&, const std::string&) override {
            throw std::runtime_error("secret service exploded");
        }
    } keys;
    struct ThrowingConfirmation : FakeConfirmation {
        int ask(const std::string&, const std::string&, const std::vector<std::string>&) override {
            throw std::logic_error("dialog gone");
        }
    } confirmation;
    ModelHarness h;
    PocketServices services = h.services();
    services.keyStore = keys;
    PocketModel unloaded(services, h.folder(), std::nullopt, true);
    // Built without the harness's start, the model needs both steps by hand: the worker runs the
    // key lookup, then the scheduler delivers the answer.
    h.worker.runAll();
    h.scheduler.runPending();
    // At start-up, the text of the step that failed (here the key store's read failure).
    EXPECT_EQ(unloaded.error(),
              "历史未能安全载入：无法读取历史加密密钥（-26276）。请检查密钥环访问权限；"
              "原历史文件不会被覆盖。");

    // A fresh set of services brings back the working key store, so this model loads and the
    // failure comes from the confirmation dialog alone.
    services = h.services();
    services.confirmation = confirmation;
    PocketModel loaded(services, h.folder(), std::nullopt, true);
    h.worker.runAll();
    h.scheduler.runPending();
    ASSERT_TRUE(loaded.isLoaded());
    loaded.clearHistory();
    EXPECT_EQ(loaded.error(), "发生未知错误。");
}

TEST(ModelStartup, SettingsAreNormalisedButNotRewritten) {
    struct Case {
        std::int64_t itemLimit, retentionDays, expectedLimit, expectedDays;
    } cases[] = {{200, -1, 300, 7},
                 {500, 0, 500, 0},
                 {100, 30, 100, 30},
                 {42, 365, 300, 7},
                 {300, 1, 300, 1}};
    // Values outside the accepted set fall back to the defaults of 300 entries and 7 days: 42 and
    // 365 become 300 and 7, while 0 days is kept. The exclusions stay unsorted, and the corrected
    // values are not written back.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.itemLimit << "/" << c.retentionDays);
        ModelHarness h;
        h.storeSettings(PocketPreferences{c.retentionDays, c.itemLimit, {"b.app", "a.app"}});
        const std::string before = h.readFile(h.settingsFile());
        auto model = h.start();
        EXPECT_FALSE(model->error());
        EXPECT_EQ(model->preferences().itemLimit, c.expectedLimit);
        EXPECT_EQ(model->preferences().retentionDays, c.expectedDays);
        EXPECT_EQ(model->preferences().excludedBundles,
                  (std::vector<std::string>{"b.app", "a.app"}));
        EXPECT_EQ(model->exclusionsText(), "b.app\na.app");
        EXPECT_EQ(h.readFile(h.settingsFile()), before);
    }
}

// A settings document of exactly `size` bytes: the padding sits inside one identifier.
std::string settingsOfSize(std::size_t size) {
    const std::string head = R"({"retentionDays":30,"itemLimit":100,"excludedBundles":[")";
    const std::string tail = R"("]})";
    // Head and tail take 59 bytes, so a size of 65,535 leaves 65,476 for the padding. A size below
    // 59 would wrap the unsigned subtraction around.
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

// A settings file may have at most 65,535 bytes; one more is refused. The padded identifier loads
// although a typed one stops at 200 characters, so start-up does not apply that limit.
TEST(ModelStartup, SettingsFileSizeLimit) {
    {
        ModelHarness h;
        h.storeHistory({h.entry("kept", 10)});
        h.writeFile(h.settingsFile(), settingsOfSize(65'535));
        auto model = h.start();
        EXPECT_FALSE(model->error());
        EXPECT_EQ(model->preferences().retentionDays, 30);
        EXPECT_EQ(model->entries().size(), 1u);
    }
    {
        ModelHarness h;
        h.storeHistory({h.entry("not loaded", 10)});
        h.writeFile(h.settingsFile(), settingsOfSize(65'536));
        auto model = h.start();
        EXPECT_EQ(model->error(), "历史未能安全载入：设置文件过大。");
        EXPECT_FALSE(model->isLoaded());
        EXPECT_TRUE(model->entries().empty());
        EXPECT_EQ(model->preferences().retentionDays, 7);
        EXPECT_EQ(model->preferences().itemLimit, 300);
        // Refused on its size alone: the file is never read.
        EXPECT_EQ(h.fs.calls(FaultyFileSystem::Op::readFile), 0);
    }
    {
        ModelHarness h;
        std::filesystem::create_directories(h.folder());
        h.writeFile(h.settingsFile(), R"({"retentionDays":1,"itemLimit":100})");
        auto model = h.start();
        ASSERT_TRUE(model->error());
        // With position 0, rfind matches only at the very start, which makes this a prefix test.
        // The size check then requires some text after the prefix, without fixing its wording.
        EXPECT_EQ(model->error()->rfind("历史未能安全载入：", 0), 0u);
        EXPECT_GT(model->error()->size(), std::string("历史未能安全载入：").size());
        EXPECT_FALSE(model->isLoaded());
    }
}

// Something other than a file where a file should be: refused at once with what it is, never
// read (a FIFO would hold start-up until a writer came, /dev/zero would fill memory), and
// never written over.
TEST(ModelStartup, WhatIsNotARegularFileIsRefusedWithoutReadingIt) {
    enum class Odd { fifo, folder, zero };
    const struct {
        bool history;
        Odd odd;
    } cases[] = {{true, Odd::fifo},  {true, Odd::folder},  {true, Odd::zero},
                 {false, Odd::fifo}, {false, Odd::folder}, {false, Odd::zero}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << (c.history ? "history " : "settings ") << static_cast<int>(c.odd));
        ModelHarness h;
        std::filesystem::create_directories(h.folder());
        h.key();
        const auto path = c.history ? h.historyFile() : h.settingsFile();
        if (c.odd == Odd::fifo)
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        else if (c.odd == Odd::folder)
            std::filesystem::create_directory(path);
        else
            std::filesystem::create_symlink("/dev/zero", path);

        // Start-up runs on another thread, so a blocking read shows up as a timeout after 10
        // seconds instead of hanging the test at this point.
        auto starting = std::async(std::launch::async, [&] { return h.start(true); });
        if (starting.wait_for(10s) != std::future_status::ready) {
            // The result is still collected below, so a stuck start has to be released. Opening
            // the FIFO for writing lets a waiting reader's open return, and closing it at once
            // gives that reader end of file.
            ADD_FAILURE() << "start-up blocked";
            ::close(::open(path.c_str(), O_WRONLY | O_NONBLOCK)); // lets a blocked reader go
        }
        auto model = starting.get();
        EXPECT_FALSE(model->isLoaded());
        EXPECT_EQ(model->error(), c.history ? "历史未能安全载入：历史文件不是普通文件，无法读取。"
                                            : "历史未能安全载入：设置文件不是普通文件，无法读取。");
        model->toggleRecording();
        h.settleSaves();
        model->flush();
        EXPECT_EQ(h.fileWrites(), 0);
    }
}

// The key store may wait on an unlock prompt for as long as the person takes: the files are
// read meanwhile, the model writes nothing until the key has come, and a quit in between
// leaves both files as they were.
TEST(ModelStartup, FilesAreReadWhileTheKeyStoreAnswers) {
    ModelHarness h;
    const PocketEntry stored = h.entry("stored", 10);
    h.storeHistory({stored});
    h.storeSettings(PocketPreferences{30, 100, {"z.app"}});
    const std::string sealed = h.readFile(h.historyFile());
    // Counting starts again here, so the two reads checked below belong to start-up alone.
    h.fs.resetCalls();

    auto model = h.startOpening(true);
    EXPECT_EQ(h.worker.waiting(), 1u);
    EXPECT_EQ(h.keyStore.findCount(), 0);
    EXPECT_EQ(h.fs.calls(FaultyFileSystem::Op::readFile), 2); // both files, before the key
    EXPECT_TRUE(model->isOpening());
    EXPECT_FALSE(model->isLoaded());
    EXPECT_FALSE(model->error());
    EXPECT_TRUE(model->entries().empty());
    // The settings file has been read but not yet applied: 7 is the default, and the stored 30
    // appears only after the key has arrived.
    EXPECT_EQ(model->preferences().retentionDays, 7);
    model->persist();
    model->flush();
    EXPECT_EQ(h.fileWrites(), 0);

    h.worker.runAll();
    EXPECT_TRUE(model->isOpening()); // the answer is handed to the main thread
    h.scheduler.runPending();
    EXPECT_FALSE(model->isOpening());
    EXPECT_TRUE(model->isLoaded());
    EXPECT_FALSE(model->error());
    EXPECT_EQ(model->entries(), History{stored});
    EXPECT_EQ(model->preferences().retentionDays, 30);
    EXPECT_EQ(model->exclusionsText(), "z.app");
    EXPECT_EQ(h.keyStore.addCount(), 0);

    // A quit while the prompt is up, and the answer arriving after the model is gone.
    ModelHarness second;
    second.storeHistory({stored});
    auto quitting = second.startOpening(true);
    quitting->flush();
    quitting.reset();
    // The late answer has to notice that its model is gone and do nothing; touching the destroyed
    // object would be undefined behaviour.
    second.worker.runAll();
    second.scheduler.runPending();
    EXPECT_EQ(second.fileWrites(), 0);
    EXPECT_EQ(second.keyStore.addCount(), 0);
}

// A file system whose every call on one path throws what a library would: an exception with
// no text of the program's own.
class ThrowingFileSystem : public FaultyFileSystem {
public:
    // Left empty, it matches no real path and the calls pass through to the base class; the key
    // case relies on that.
    std::filesystem::path path;
    bool badAlloc = true;

    std::string readFile(const std::filesystem::path& p, std::size_t maximumBytes) override {
        fail(p);
        return FaultyFileSystem::readFile(p, maximumBytes);
    }
    std::size_t readFileInto(const std::filesystem::path& p, char* buffer,
                             std::size_t capacity) override {
        fail(p);
        return FaultyFileSystem::readFileInto(p, buffer, capacity);
    }
    void createDirectories(const std::filesystem::path& p, mode_t mode) override {
        fail(p);
        FaultyFileSystem::createDirectories(p, mode);
    }

private:
    void fail(const std::filesystem::path& p) {
        // The match is exact, so naming the folder does not make calls on the files inside it
        // fail.
        if (p != path)
            return;
        if (badAlloc)
            throw std::bad_alloc();
        throw std::runtime_error("something went wrong");
    }
};

class ThrowingKeyStore : public MemoryKeyStore {
public:
    KeyStoreLookup find(const std::string&, const std::string&) override { throw std::bad_alloc(); }
};

// Whatever a step throws, the window shows that step's own text, never "std::bad_alloc".
TEST(ModelStartup, AFailureWithoutATextOfItsOwnShowsTheStepsText) {
    // Each step has a fixed text of its own. The history step runs with both exception types, to
    // show that the type does not change the message.
    enum class Step { key, folder, settings, history };
    const struct {
        Step step;
        bool badAlloc;
        const char* expected;
    } cases[] = {
        {Step::key, true,
         "无法读取历史加密密钥（-26276）。请检查密钥环访问权限；原历史文件不会被覆盖。"},
        {Step::folder, true, "无法创建历史文件夹。"},
        {Step::settings, true, "设置文件无法读取。"},
        {Step::history, true, "历史文件无法读取。"},
        {Step::history, false, "历史文件无法读取。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        ModelHarness h;
        h.storeHistory({h.entry("stored", 10)});
        h.storeSettings(PocketPreferences{});
        // The files above are prepared through the harness; this second file system goes to the
        // model alone, so the set-up cannot trip over it.
        ThrowingFileSystem fs;
        ThrowingKeyStore keyStore;
        fs.badAlloc = c.badAlloc;
        fs.path = c.step == Step::folder     ? h.folder()
                  : c.step == Step::settings ? h.settingsFile()
                  : c.step == Step::history  ? h.historyFile()
                                             : std::filesystem::path();
        PocketServices services = h.services();
        services.fileSystem = fs;
        if (c.step == Step::key)
            services.keyStore = keyStore;
        PocketModel model(services, h.folder(), std::nullopt, true);
        h.worker.runAll();
        h.scheduler.runPending();
        EXPECT_FALSE(model.isLoaded());
        EXPECT_EQ(model.error(), "历史未能安全载入：" + std::string(c.expected));
    }
}

TEST(ModelStartup, DamagedHistoryKeepsTheReadSettingsAndWritesNothing) {
    ModelHarness h;
    h.storeHistory({h.entry("sealed", 10)});
    // The two numbers fare differently: 30 days is accepted and kept, while 42 entries is not and
    // becomes 300, so each field is corrected on its own.
    h.storeSettings(PocketPreferences{30, 42, {"z.app"}});
    std::string sealed = h.readFile(h.historyFile());
    // One flipped bit is enough for the integrity check to refuse the whole file, although its
    // length stays the same.
    sealed[sealed.size() / 2] ^= 0x01;
    h.writeFile(h.historyFile(), sealed);
    const std::string settingsBefore = h.readFile(h.settingsFile());

    auto model = h.start();
    EXPECT_EQ(model->error(),
              "历史未能安全载入：历史文件无法通过完整性校验：密钥不匹配或文件已被改动。");
    EXPECT_FALSE(model->isLoaded());
    EXPECT_TRUE(model->entries().empty());
    // The settings were read and brought into their domain before the history failed.
    EXPECT_EQ(model->preferences().retentionDays, 30);
    EXPECT_EQ(model->preferences().itemLimit, 300);
    EXPECT_EQ(model->exclusionsText(), "z.app");

    // Nothing the user does in this state writes over either file.
    model->toggleRecording();
    model->togglePin(h.entry("sealed", 10));
    model->remove(h.entry("sealed", 10));
    model->clearHistory();
    model->openSettings();
    model->savePreferences();
    h.settleSaves();
    model->flush();
    EXPECT_EQ(h.fileWrites(), 0);
    EXPECT_EQ(h.readFile(h.historyFile()), sealed);
    EXPECT_EQ(h.readFile(h.settingsFile()), settingsBefore);
}

TEST(ModelStartup, TrimOnLoadSavesOnlyWhenSomethingChanged) {
    {
        ModelHarness h;
        const PocketEntry fresh = h.entry("fresh", 60);
        // The default retention is 7 days, so an unpinned entry 8 days old is dropped on loading.
        const PocketEntry expired = h.entry("expired", 8 * 86'400.0);
        h.storeHistory({fresh, expired});
        auto model = h.start(true);
        EXPECT_EQ(model->entries(), History{fresh});

        // The trimmed history is queued 1,500 ms after loading: nothing at 1,499, one job a
        // millisecond later. Queueing is not yet writing; the job has to run before the file is
        // compared.
        h.scheduler.advance(1499ms);
        EXPECT_EQ(h.saveQueue.queued(), 0u);
        h.scheduler.advance(1ms);
        EXPECT_EQ(h.saveQueue.queued(), 1u);
        h.saveQueue.runAll();
        EXPECT_EQ(h.storedHistory(), History{fresh});
    }
    {
        ModelHarness h;
        // Nine days exceeds the same retention, but a pin exempts the entry. With nothing removed
        // and the order unchanged, no save is scheduled.
        History ordered = {h.entry("pinned", 9 * 86'400.0, true), h.entry("new", 10),
                           h.entry("old", 20)};
        h.storeHistory(ordered);
        auto model = h.start(true);
        EXPECT_EQ(model->entries(), ordered);
        h.scheduler.advance(5s);
        EXPECT_EQ(h.saveQueue.queued(), 0u);
    }
}

TEST(ModelStartup, VaultOverrideLeavesKeyStoreAlone) {
    ModelHarness h;
    TempDir other;
    // A model given a vault takes its folder from it and needs no key lookup. Loading is finished
    // when the constructor returns, with no worker or scheduler step.
    PocketVault preview(other / "preview", SymmetricKey::random(), h.fs);
    PocketModel model(h.services(), h.folder(), preview, true);
    EXPECT_EQ(h.keyStore.findCount(), 0);
    EXPECT_EQ(model.directory(), other / "preview");
    EXPECT_TRUE(model.isLoaded());
    // skipTimer: nothing is ever polled.
    EXPECT_EQ(h.scheduler.timerCount(), 0);
    // Recording is switched on, yet without a timer the copy goes unnoticed however far the clock
    // advances.
    model.toggleRecording();
    h.pasteboard.copyText("never polled");
    h.scheduler.advance(10s);
    EXPECT_TRUE(model.entries().empty());
}

TEST(ModelStartup, SwitchingOnWhileTheKeyStoreAnswersSaysNotReadyOnlyUntilTheHistoryOpens) {
    ModelHarness h;
    h.storeHistory({h.entry("stored", 10)});
    auto model = h.startOpening(true);
    // This error describes the wait itself, so it stops being true once the history opens, and
    // loading clears it.
    model->toggleRecording();
    EXPECT_FALSE(model->recording());
    ASSERT_TRUE(model->error());
    EXPECT_EQ(*model->error(), "历史存储未就绪，请先解决密钥环或文件读取问题。");
    h.worker.runAll();
    h.scheduler.runPending();
    EXPECT_TRUE(model->isLoaded());
    EXPECT_FALSE(model->error());

    // Any other error stays: a damaged history is still unreadable after the answer.
    ModelHarness damaged;
    damaged.storeHistory({damaged.entry("stored", 10)});
    // This content is not a sealed history, so opening fails even with the key's answer in hand.
    // The load error then takes the place of the not-ready text.
    damaged.writeFile(damaged.historyFile(), "not sealed");
    auto broken = damaged.startOpening(true);
    broken->toggleRecording();
    damaged.worker.runAll();
    damaged.scheduler.runPending();
    EXPECT_FALSE(broken->isLoaded());
    ASSERT_TRUE(broken->error());
    EXPECT_NE(*broken->error(), "历史存储未就绪，请先解决密钥环或文件读取问题。");
}

} // namespace
} // namespace pocket::test
