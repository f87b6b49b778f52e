#include "PocketModel.h"

#include "config/PocketConfig.h"
#include "core/PocketRules.h"
#include "core/ToolError.h"
#include "model/ExclusionList.h"
#include "model/SearchIndex.h"
#include "storage/PocketKeychain.h"
#include "storage/SettingsFile.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <future>
#include <map>
#include <ostream>
#include <utility>

namespace pocket {

using namespace std::chrono_literals;

namespace {

constexpr auto pollInterval = 750ms;
// The retention pass runs on every 80th poll; a backend that reports changes needs no poll, so
// its timer wakes only for the pass, on the same schedule (80 x 0.75 s).
constexpr auto retentionPassInterval = 60s;
constexpr auto saveDelay = 1500ms;
constexpr std::int64_t retentionPassTicks = 80;
constexpr std::int64_t largestImageSide = 8192;
constexpr std::int64_t largestPixelCount = 16'777'216;
constexpr const char* notReady = "历史存储未就绪，请先解决密钥环或文件读取问题。";
constexpr const char* unknownApplication = "未知应用";
constexpr const char* pausedAtStart = "当前已暂停，开启后记录新复制的内容。";
constexpr const char* textTooLarge = "已跳过超过 1 MB 的文本";
constexpr const char* imageTooLarge = "已跳过过大的图片";
constexpr const char* exclusionRefused = "排除列表请每行填写一个应用 ID，最多100项。";
constexpr const char* noApplicationID = "这条记录的来源应用没有应用 ID，无法排除。";

bool isExclusionLine(const std::string& id) {
    if (id.empty())
        return false;
    const auto lines = ExclusionList::parse(id);
    return lines && lines->size() == 1 && lines->front() == id;
}

bool oversizedText(std::size_t bytes) {
    return static_cast<std::int64_t>(bytes) > PocketRules::maximumTextBytes;
}

// An image within the limits, as PNG: a PNG as it came, a TIFF converted when `convert` is
// set (otherwise the TIFF itself once its header passed).
// `tooLarge`, when given, tells a refusal for the size limits from one for unreadable data.
std::optional<Bytes> acceptedImage(ImageCodec& images, ImageType type, const Bytes& bytes,
                                   bool convert, bool* tooLarge = nullptr) {
    auto refuseForSize = [&] {
        if (tooLarge)
            *tooLarge = true;
        return std::nullopt;
    };
    if (static_cast<std::int64_t>(bytes.size()) > PocketRules::maximumImageBytes)
        return refuseForSize();
    const std::optional<ImageSize> size = images.probe(bytes, type);
    if (!size || size->width < 1 || size->height < 1)
        return std::nullopt;
    if (size->width > largestImageSide || size->height > largestImageSide ||
        size->width * size->height > largestPixelCount)
        return refuseForSize();
    if (type == ImageType::png || !convert)
        return bytes;
    std::optional<Bytes> png = images.tiffToPng(bytes);
    if (!png)
        return std::nullopt;
    if (static_cast<std::int64_t>(png->size()) > PocketRules::maximumImageBytes)
        return refuseForSize();
    return png;
}

} // namespace

struct PocketModel::State : std::enable_shared_from_this<State>, ClipboardListener {
    explicit State(PocketServices s) : services(s) {}

    PocketServices services;

    // Published.
    History entries;
    std::string query;
    bool onlyPinned = false;
    std::optional<Uuid> selectedID;
    bool recording = false;
    bool settingsVisible = false;
    PocketPreferences preferences;
    PocketPreferences draftPreferences;
    std::string exclusionsText;
    std::optional<std::string> error;
    std::string status = pausedAtStart;

    // Not published.
    std::optional<RunningApplication> previousApplication;
    std::optional<PocketVault> vault;
    std::shared_ptr<Cancellable> timer;
    bool watching = false; // the pasteboard reports changes to this model
    std::int64_t lastChange = 0;
    std::int64_t ticks = 0;
    bool imageRefusedForSize = false; // by usable(), for the change being delivered
    struct PendingSave {
        std::shared_ptr<std::atomic<bool>> cancelled;
        std::shared_ptr<Cancellable> delay;
    };
    std::optional<PendingSave> pendingSave;
    std::filesystem::path directory;

    std::map<int, Observer> observers;
    int nextToken = 1;
    SearchIndex index;
    std::shared_ptr<Cancellable> pendingFold;
    mutable std::optional<std::pair<std::string, std::string>> foldedQuery; // typed, folded

    // Observers hear of every assignment before it happens.
    void notify() {
        if (observers.empty())
            return;
        const auto current = observers; // an observer may unsubscribe
        for (const auto& [token, observer] : current)
            observer();
    }
    template <class T, class V> void assign(T& field, V&& value) {
        notify();
        field = std::forward<V>(value);
    }
    void assignEntries(History value) {
        // Fold first: if that fails, neither the list nor its index has changed, so the two
        // never disagree. With no search waiting, new texts are folded a little later, so a
        // capture or the start-up's first paint does not wait for them.
        SearchIndex next = index;
        next.sync(value, query.empty() ? SearchIndex::Fold::later : SearchIndex::Fold::now);
        notify();
        entries = std::move(value);
        index = std::move(next);
        if (index.pending() && !pendingFold)
            foldLater();
    }
    // Time for the window to paint what changed before the folding runs.
    static constexpr auto foldDelay = std::chrono::milliseconds(250);
    void foldLater() {
        std::weak_ptr<State> weak = shared_from_this();
        pendingFold = services.scheduler.get().after(foldDelay, [weak] {
            if (auto state = weak.lock()) {
                state->pendingFold.reset();
                state->guarded([&] { state->index.foldPending(); });
            }
        });
    }

    template <class F> void guarded(F&& operation) {
        try {
            operation();
        } catch (...) {
            assign(error, describeCurrentError());
        }
    }

    SettingsFile settingsFile() const { return SettingsFile(directory, services.fileSystem); }
    Timestamp now() const { return services.clock.get().now(); }

    // Start-up: the files read while the key store answers on the worker. The worker's job
    // then opens the history with the key as well: decrypting and decoding a full history
    // takes longer than building the window, and goes on beside it.
    struct KeyOutcome {
        std::optional<SymmetricKey> key;
        std::exception_ptr failure;
        std::optional<History> history; // opened on the worker
        std::exception_ptr historyFailure;
    };
    bool opening = false;
    std::optional<PocketPreferences> readSettings;
    std::exception_ptr settingsFailure;
    std::optional<SealedHistory> sealedHistory;
    std::exception_ptr historyFailure;
    // The sealed history as read on the main thread, for the key's job (nothing when there is
    // no file or it could not be read).
    std::promise<std::optional<SealedHistory>> sealedForKey;

    void construct(std::optional<PocketVault> vaultOverride,
                   const std::filesystem::path& supportFolder);
    template <class Block> void loadBlock(Block&& block);
    void lookUpKey(bool create);
    void readFiles();
    void keyArrived(KeyOutcome outcome);
    void openHistory(KeyOutcome* opened = nullptr);
    void startTimer();

    void tick();
    void retentionPass();
    void capture(Pasteboard& pasteboard, const std::string& sourceName,
                 const std::string& sourceBundle);
    bool mayRead(const std::vector<std::string>& types, const std::string& sourceBundle) const;
    void record(PocketEntry::Kind kind, Bytes content, const std::string& sourceName,
                const std::string& sourceBundle);

    // ClipboardListener: changes reported by the backend, judged when they happened.
    std::optional<RunningApplication> sourceAtChange() override;
    std::optional<RunningApplication> sourceOfWindow(std::uint64_t handle) override;
    std::vector<Representation> fetchPlan(const std::vector<std::string>& types,
                                          const std::optional<RunningApplication>& source) override;
    bool usable(Representation representation, const Bytes& content) override;
    void changed(ClipboardChange change) override;
    void persist();
    void cancelPendingSave();
    void saveFailed(const std::string& description);
    void flush();
    void toggleRecording();
    std::string_view folded(const std::string& typed) const;
    History filtered() const;
    void togglePin(Uuid id);
    void remove(Uuid id);
    void clearHistory();
    void copy(const PocketEntry& entry, bool returnToApplication);
    void openSettings();
    void savePreferences();
    void applyPreferences(const PocketPreferences& updated);
    void excludeApplication(const PocketEntry& entry);
};

// ---- Construction

namespace {

// A start-up step's failure that carries no text of the program's own (a bad_alloc, a
// library's English) shows that step's read-failure text instead.
template <class Step> auto withStepText(const std::string& text, Step&& step) -> decltype(step()) {
    try {
        return step();
    } catch (const ToolError&) {
        throw;
    } catch (...) {
        throw ToolError(text);
    }
}

constexpr const char* folderFailed = "无法创建历史文件夹。";
constexpr const char* settingsUnreadable = "设置文件无法读取。";
constexpr const char* historyUnreadable = "历史文件无法读取。";

} // namespace

void PocketModel::State::construct(std::optional<PocketVault> vaultOverride,
                                   const std::filesystem::path& supportFolder) {
    try {
        lastChange = services.pasteboard.get().changeCount();
    } catch (...) {
        lastChange = 0;
    }
    directory = vaultOverride ? vaultOverride->directory() : supportFolder;
    assign(exclusionsText, ExclusionList::join(preferences.excludedBundles));

    if (vaultOverride) {
        loadBlock([&] {
            vault.emplace(std::move(*vaultOverride));
            readFiles();
            openHistory();
        });
        assign(exclusionsText, ExclusionList::join(preferences.excludedBundles));
        return;
    }
    bool historyExists = false;
    try {
        historyExists = services.fileSystem.get().exists(directory / PocketVault::fileName);
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        loadBlock([&] { std::rethrow_exception(failure); });
        return;
    }
    opening = true;
    lookUpKey(!historyExists);
    // Read while the key store answers: the two overlap, and neither waits for the other.
    readFiles();
    sealedForKey.set_value(std::exchange(sealedHistory, std::nullopt));
}

// Vault, settings and history as one unit: the first failure abandons the rest and leaves
// the model unloaded.
template <class Block> void PocketModel::State::loadBlock(Block&& block) {
    try {
        block();
    } catch (...) {
        assign(error, "历史未能安全载入：" + describeCurrentError());
        vault.reset();
    }
}

// On a thread of the worker: the key store may wait on an unlock prompt. A new key is made
// only when there is no history file it would fail to open.
void PocketModel::State::lookUpKey(bool create) {
    std::weak_ptr<State> weak = weak_from_this();
    KeyStore& store = services.keyStore;
    Scheduler& scheduler = services.scheduler;
    auto sealed =
        std::make_shared<std::future<std::optional<SealedHistory>>>(sealedForKey.get_future());
    services.worker.get().run([weak, &store, &scheduler, create, sealed] {
        auto outcome = std::make_shared<KeyOutcome>();
        try {
            outcome->key = withStepText(PocketKeychain::readFailure(KeyStatus::otherFailure),
                                        [&] { return PocketKeychain::load(store, create); });
        } catch (...) {
            outcome->failure = std::current_exception();
        }
        // The main thread hands the file over as soon as it has read it.
        std::optional<SealedHistory> file;
        try {
            if (outcome->key)
                file = sealed->get();
            if (file)
                outcome->history = withStepText(historyUnreadable, [&] {
                    return PocketVault::unseal(*outcome->key, *file);
                });
        } catch (...) {
            outcome->historyFailure = std::current_exception();
        }
        scheduler.post([weak, outcome] {
            if (auto state = weak.lock())
                state->keyArrived(std::move(*outcome));
        });
        // Wiping and unmapping the opened file (up to 64 MiB) waits until the history is on
        // its way to the window.
        file.reset();
    });
}

// The settings and the sealed history, read in full before the key is known; what went wrong
// is kept and raised in the order of the load block.
void PocketModel::State::readFiles() {
    try {
        readSettings = withStepText(settingsUnreadable, [&] { return settingsFile().load(); });
    } catch (...) {
        settingsFailure = std::current_exception();
        return; // the history would not be opened
    }
    try {
        sealedHistory = withStepText(
            historyUnreadable, [&] { return PocketVault::read(directory, services.fileSystem); });
    } catch (...) {
        historyFailure = std::current_exception();
    }
}

void PocketModel::State::keyArrived(KeyOutcome outcome) {
    opening = false;
    loadBlock([&] {
        if (outcome.failure)
            std::rethrow_exception(outcome.failure);
        withStepText(folderFailed,
                     [&] { vault.emplace(directory, *outcome.key, services.fileSystem); });
        openHistory(&outcome);
    });
    // A switch-on pressed while the key store was still answering said "not ready"; once the
    // history has opened that is no longer true.
    if (vault && error == notReady)
        assign(error, std::nullopt);
    assign(exclusionsText, ExclusionList::join(preferences.excludedBundles));
}

// The settings read before, brought into their domain; then the history read before, opened
// (on the key's worker when `opened` says so) and trimmed.
void PocketModel::State::openHistory(KeyOutcome* opened) {
    if (settingsFailure)
        std::rethrow_exception(std::exchange(settingsFailure, nullptr));
    if (readSettings)
        assign(preferences, normalised(std::move(*std::exchange(readSettings, std::nullopt))));
    if (historyFailure)
        std::rethrow_exception(std::exchange(historyFailure, nullptr));
    if (opened && opened->historyFailure)
        std::rethrow_exception(std::exchange(opened->historyFailure, nullptr));
    std::optional<SealedHistory> sealed = std::exchange(sealedHistory, std::nullopt);
    History loaded = opened ? std::move(opened->history).value_or(History{})
                            : withStepText(historyUnreadable, [&] {
                                  return sealed ? vault->unseal(std::move(*sealed)) : History{};
                              });
    History trimmed = PocketRules::trimmed(loaded, preferences, now());
    const bool changed = trimmed != loaded;
    assignEntries(std::move(trimmed));
    if (changed)
        persist();
}

void PocketModel::State::startTimer() {
    std::weak_ptr<State> weak = shared_from_this();
    Scheduler& scheduler = services.scheduler;
    Pasteboard& pasteboard = services.pasteboard;
    watching = pasteboard.reportsChanges();
    if (watching)
        pasteboard.watch(*this);
    // Each firing hands its step to the main thread instead of running it in the timer.
    auto step = [weak, &scheduler](void (State::*operation)()) {
        return [weak, &scheduler, operation] {
            if (weak.expired())
                return;
            scheduler.post([weak, operation] {
                if (auto state = weak.lock())
                    state->guarded([&] { (state.get()->*operation)(); });
            });
        };
    };
    timer = watching ? scheduler.every(retentionPassInterval, step(&State::retentionPass))
                     : scheduler.every(pollInterval, step(&State::tick));
}

// ---- Capture

void PocketModel::State::retentionPass() {
    History trimmed = PocketRules::trimmed(entries, preferences, now());
    if (trimmed != entries) {
        assignEntries(std::move(trimmed));
        persist();
    }
}

void PocketModel::State::tick() {
    ++ticks;
    if (ticks % retentionPassTicks == 0)
        retentionPass();

    Pasteboard& pasteboard = services.pasteboard;
    if (pasteboard.changeCount() == lastChange)
        return;
    // Passed over for good when recording is off: a later switch-on never captures it.
    lastChange = pasteboard.changeCount();
    if (!recording)
        return;
    if (pasteboard.accessAlwaysDenied()) {
        assign(recording, false);
        assign(status, std::string("已暂停：系统禁止读取剪贴板"));
        return;
    }

    const auto front = services.workspace.get().frontmostApplication();
    std::string name = unknownApplication;
    std::string bundle;
    if (front) {
        if (front->localizedName && !front->localizedName->empty())
            name = *front->localizedName;
        if (front->bundleIdentifier)
            bundle = *front->bundleIdentifier;
    }
    capture(pasteboard, name, bundle);
}

bool PocketModel::State::mayRead(const std::vector<std::string>& types,
                                 const std::string& sourceBundle) const {
    return !PocketRules::shouldSkip(types, sourceBundle, preferences.excludedBundles) &&
           sourceBundle != config::appIdentifier;
}

void PocketModel::State::capture(Pasteboard& pasteboard, const std::string& sourceName,
                                 const std::string& sourceBundle) {
    if (!mayRead(pasteboard.types(), sourceBundle))
        return;
    // The owner's bytes as sent: nothing is decoded or repaired on the way in.
    std::optional<std::string> text = pasteboard.string();
    if (text && !PocketRules::isBlankText(*text)) {
        if (oversizedText(text->size())) {
            assign(status, std::string(textTooLarge));
            return;
        }
        record(PocketEntry::Kind::text, Bytes(std::move(*text)), sourceName, sourceBundle);
        return;
    }
    bool tooLarge = false;
    for (ImageType type : {ImageType::png, ImageType::tiff})
        if (std::optional<Bytes> bytes = pasteboard.data(type))
            if (auto png = acceptedImage(services.images, type, *bytes, true, &tooLarge)) {
                record(PocketEntry::Kind::image, std::move(*png), sourceName, sourceBundle);
                return;
            }
    if (tooLarge)
        assign(status, std::string(imageTooLarge));
}

void PocketModel::State::record(PocketEntry::Kind kind, Bytes content,
                                const std::string& sourceName, const std::string& sourceBundle) {
    const Timestamp time = now();
    PocketEntry entry(kind, std::move(content), time, sourceName, false);
    // Kept only when it could stand as a line of the exclusion list: another program's window
    // names itself, and nothing longer is worth storing with every entry.
    if (isExclusionLine(sourceBundle))
        entry.sourceBundle = sourceBundle;
    History result = PocketRules::inserting(entry, entries, preferences, time);
    const bool present = std::any_of(result.begin(), result.end(),
                                     [&](const PocketEntry& e) { return sameContent(e, entry); });
    if (!present) {
        assign(status, std::string("历史容量已满，请减少收藏或清理历史。"));
        return;
    }
    assignEntries(std::move(result));
    assign(status, "已记录 · " + std::to_string(entries.size()) + " 条");
    persist();
}

std::optional<RunningApplication> PocketModel::State::sourceAtChange() {
    std::optional<RunningApplication> front;
    guarded([&] { front = services.workspace.get().frontmostApplication(); });
    return front;
}

std::optional<RunningApplication> PocketModel::State::sourceOfWindow(std::uint64_t handle) {
    std::optional<RunningApplication> source;
    if (handle != 0)
        guarded([&] { source = services.workspace.get().applicationOf(handle); });
    return source;
}

std::vector<Representation>
PocketModel::State::fetchPlan(const std::vector<std::string>& types,
                              const std::optional<RunningApplication>& source) {
    // Secrets are never requested: marker types, excluded and own sources are judged from the
    // types alone, and nothing is fetched while recording is off.
    const std::string bundle = source && source->bundleIdentifier ? *source->bundleIdentifier : "";
    if (!recording || !mayRead(types, bundle))
        return {};
    return {Representation::text, Representation::png, Representation::tiff};
}

bool PocketModel::State::usable(Representation representation, const Bytes& content) {
    if (representation == Representation::text)
        return !PocketRules::isBlankText(content.view());
    bool accepted = false;
    const ImageType type = representation == Representation::png ? ImageType::png : ImageType::tiff;
    bool tooLarge = false;
    guarded([&] {
        accepted = acceptedImage(services.images, type, content, false, &tooLarge).has_value();
    });
    imageRefusedForSize = imageRefusedForSize || tooLarge;
    return accepted;
}

void PocketModel::State::changed(ClipboardChange change) {
    // The backend asked usable() about this change's images before delivering it.
    const bool refusedForSize = std::exchange(imageRefusedForSize, false);
    // A change from before the last switch-on or this program's own latest write is passed
    // over for good, as the poll passes over it.
    if (change.changeCount <= lastChange)
        return;
    lastChange = change.changeCount;
    if (!recording || change.typesUnreadable || change.restored)
        return;
    std::string name = unknownApplication;
    std::string bundle;
    if (change.source) {
        if (change.source->localizedName && !change.source->localizedName->empty())
            name = *change.source->localizedName;
        if (change.source->bundleIdentifier)
            bundle = *change.source->bundleIdentifier;
    }
    // The plan already said so; a record that carries content anyway is still not kept.
    if (!mayRead(change.types, bundle))
        return;
    if (change.oversized && *change.oversized != Representation::text) {
        assign(status, std::string(imageTooLarge)); // the backend did not fetch it
        return;
    }
    if (change.oversized == Representation::text) {
        assign(status, std::string(textTooLarge));
        return;
    }
    if (!change.representation) {
        if (refusedForSize)
            assign(status, std::string(imageTooLarge));
        return;
    }
    if (*change.representation == Representation::text) {
        if (PocketRules::isBlankText(change.content.view()))
            return;
        if (oversizedText(change.content.size())) {
            assign(status, std::string(textTooLarge));
            return;
        }
        record(PocketEntry::Kind::text, std::move(change.content), name, bundle);
        return;
    }
    const ImageType type =
        *change.representation == Representation::png ? ImageType::png : ImageType::tiff;
    bool tooLarge = false;
    if (auto image = acceptedImage(services.images, type, change.content, true, &tooLarge))
        record(PocketEntry::Kind::image, std::move(*image), name, bundle);
    else if (tooLarge)
        assign(status, std::string(imageTooLarge));
}

std::optional<Bytes> PocketModel::imageData(Pasteboard& pasteboard, ImageCodec& images) {
    for (ImageType type : {ImageType::png, ImageType::tiff})
        if (std::optional<Bytes> bytes = pasteboard.data(type))
            if (auto png = acceptedImage(images, type, *bytes, true))
                return png;
    return std::nullopt;
}

// ---- Saving and the recording switch

void PocketModel::State::cancelPendingSave() {
    if (!pendingSave)
        return;
    pendingSave->cancelled->store(true);
    if (pendingSave->delay)
        pendingSave->delay->cancel();
}

void PocketModel::State::persist() {
    if (!vault)
        return;
    // Copies share the content storage, so this costs a walk over the list, not its bytes.
    PocketVault vaultCopy = *vault;
    History entriesCopy = entries;
    cancelPendingSave();

    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    std::weak_ptr<State> weak = shared_from_this();
    Scheduler& scheduler = services.scheduler;
    SaveQueue& queue = services.saveQueue;
    // Runs on the save queue with its own copies; it only ever reaches the model through a
    // posted step on the main thread.
    auto job = [vaultCopy = std::move(vaultCopy), entriesCopy = std::move(entriesCopy), cancelled,
                weak, &scheduler] {
        if (cancelled->load())
            return;
        std::string description;
        try {
            vaultCopy.save(entriesCopy);
            return;
        } catch (...) {
            description = describeCurrentError();
        }
        scheduler.post([weak, description] {
            if (auto state = weak.lock())
                state->saveFailed(description);
        });
    };
    auto delay = scheduler.after(saveDelay, [job = std::move(job), &queue] { queue.submit(job); });
    pendingSave = PendingSave{std::move(cancelled), std::move(delay)};
}

void PocketModel::State::saveFailed(const std::string& description) {
    assign(error, "保存失败：" + description);
    assign(recording, false);
}

void PocketModel::State::flush() {
    cancelPendingSave();
    if (!vault)
        return;
    PocketVault vaultCopy = *vault;
    History entriesCopy = entries;
    std::atomic<bool> failed{false};
    services.saveQueue.get().submitAndWait([&] {
        try {
            vaultCopy.save(entriesCopy);
        } catch (...) {
            failed = true;
        }
    });
    if (failed.load())
        services.errorStream.get() << "Pocketwell save failed on exit\n" << std::flush;
}

void PocketModel::State::toggleRecording() {
    if (!vault) {
        assign(error, std::string(notReady));
        return;
    }
    Pasteboard& pasteboard = services.pasteboard;
    if (recording || !pasteboard.accessAlwaysDenied()) {
        lastChange = pasteboard.changeCount();
        assign(recording, !recording);
        assign(status,
               std::string(recording ? "正在记录新的复制内容 · 仅保存在本机" : "记录已暂停"));
        return;
    }
    // On Linux the only session that refuses reading is one whose desktop lets no program
    // watch the clipboard in the background.
    assign(error, std::string("此桌面会话不允许程序在后台读取剪贴板，存芥无法记录。"));
}

// ---- Search and selection

std::string_view PocketModel::State::folded(const std::string& typed) const {
    if (!foldedQuery || foldedQuery->first != typed)
        foldedQuery.emplace(typed, foldForSearch(std::string_view(typed)).bytes.str());
    return foldedQuery->second;
}

History PocketModel::State::filtered() const {
    std::vector<std::size_t> kept;
    kept.reserve(entries.size());
    const bool everyText = query.empty();
    const std::string_view needle = everyText ? std::string_view() : folded(query);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (onlyPinned && !entries[i].pinned)
            continue;
        if (!everyText && !index.matches(i, needle))
            continue;
        kept.push_back(i);
    }
    std::stable_sort(kept.begin(), kept.end(), [&](std::size_t a, std::size_t b) {
        const PocketEntry& x = entries[a];
        const PocketEntry& y = entries[b];
        if (x.pinned != y.pinned)
            return x.pinned;
        return x.date > y.date;
    });
    History result;
    result.reserve(kept.size());
    for (std::size_t i : kept)
        result.push_back(entries[i]);
    return result;
}

// ---- Entry operations

void PocketModel::State::togglePin(Uuid id) {
    auto it = std::find_if(entries.begin(), entries.end(),
                           [&](const PocketEntry& e) { return e.id == id; });
    if (it == entries.end())
        return;
    notify();
    it->pinned = !it->pinned;
    assignEntries(PocketRules::trimmed(entries, preferences, now()));
    persist();
}

void PocketModel::State::remove(Uuid id) {
    History kept = entries;
    std::erase_if(kept, [&](const PocketEntry& e) { return e.id == id; });
    assignEntries(std::move(kept));
    if (selectedID == id)
        assign(selectedID, std::nullopt);
    persist();
}

void PocketModel::State::clearHistory() {
    if (!vault) {
        assign(error, std::string("历史尚未安全载入，不会覆盖或删除原文件。"));
        return;
    }
    const int answer = services.confirmation.get().ask(
        "清空所有历史和收藏？", "此操作删除本工具保存的记录，不会清空系统当前剪贴板。",
        {"取消", "清空"});
    if (answer != 1)
        return;
    assignEntries({});
    assign(selectedID, std::nullopt);
    persist();
    assign(status, std::string("历史已清空"));
}

// ---- Copy back

void PocketModel::State::copy(const PocketEntry& entry, bool returnToApplication) {
    Pasteboard& pasteboard = services.pasteboard;
    pasteboard.clearContents();
    // The entry's bytes exactly, as they were copied (a leading U+FEFF included).
    const bool written = entry.kind == PocketEntry::Kind::text
                             ? pasteboard.setString(entry.content.str())
                             : pasteboard.setPng(entry.content);
    // Our own write is not a copy to capture, whether it succeeded or not.
    lastChange = pasteboard.changeCount();
    if (!written) {
        assign(error, std::string("无法写入系统剪贴板。"));
        return;
    }
    assign(status, std::string("已复制，按 Ctrl+V 粘贴"));
    Workspace& workspace = services.workspace;
    if (returnToApplication && previousApplication &&
        previousApplication->bundleIdentifier != workspace.ownBundleIdentifier()) {
        workspace.hideOwnApplication();
        workspace.activate(*previousApplication);
    }
}

// ---- Settings editing

void PocketModel::State::openSettings() {
    assign(draftPreferences, preferences);
    assign(exclusionsText, ExclusionList::join(preferences.excludedBundles));
    assign(settingsVisible, true);
}

void PocketModel::State::savePreferences() {
    std::optional<std::vector<std::string>> identifiers = ExclusionList::parse(exclusionsText);
    if (!identifiers) {
        assign(error, std::string(exclusionRefused));
        return;
    }
    PocketPreferences updated = draftPreferences;
    updated.excludedBundles = std::move(*identifiers);
    applyPreferences(updated);
    assign(settingsVisible, false);
    assign(status, std::string("设置已保存"));
}

// Writes the settings file, then puts the preferences in force: the history is trimmed at
// once and saved. Nothing changes in memory when the file cannot be written.
void PocketModel::State::excludeApplication(const PocketEntry& entry) {
    const std::string& id = entry.sourceBundle;
    if (id.empty()) {
        assign(error, std::string(noApplicationID));
        return;
    }
    std::vector<std::string> excluded = preferences.excludedBundles;
    if (std::find(excluded.begin(), excluded.end(), id) == excluded.end()) {
        excluded.push_back(id);
        std::optional<std::vector<std::string>> checked =
            ExclusionList::parse(ExclusionList::join(excluded));
        if (!checked) {
            assign(error, std::string(exclusionRefused));
            return;
        }
        PocketPreferences updated = preferences;
        updated.excludedBundles = std::move(*checked);
        applyPreferences(updated);
    }
    // An open settings panel shows the new line and keeps the user's other edits.
    const auto lines = ExclusionList::parse(exclusionsText);
    if (!lines || std::find(lines->begin(), lines->end(), id) == lines->end())
        assign(exclusionsText, exclusionsText.empty() || exclusionsText.back() == '\n'
                                   ? exclusionsText + id
                                   : exclusionsText + "\n" + id);
    assign(status, "已排除此应用：" + id);
}

void PocketModel::State::applyPreferences(const PocketPreferences& updated) {
    if (!vault)
        throw ToolError("历史存储尚未就绪。");
    settingsFile().save(updated);
    assign(preferences, updated);
    assignEntries(PocketRules::trimmed(entries, preferences, now()));
    persist();
}

// ---- The public face: every operation runs guarded, so nothing reaches the caller.

PocketModel::PocketModel(PocketServices services, std::filesystem::path supportFolder,
                         std::optional<PocketVault> vaultOverride, bool skipTimer)
    : m_state(std::make_shared<State>(services)) {
    m_state->construct(std::move(vaultOverride), supportFolder);
    if (!skipTimer)
        m_state->guarded([&] { m_state->startTimer(); });
}

PocketModel::PocketModel(PocketServices services, std::filesystem::path supportFolder,
                         Unavailable unavailable)
    : m_state(std::make_shared<State>(services)) {
    State& s = *m_state;
    s.directory = std::move(supportFolder);
    s.assign(s.error, std::move(unavailable.reason));
    s.assign(s.status, std::string("记录不可用 · 本次运行不保存任何内容"));
    s.assign(s.exclusionsText, ExclusionList::join(s.preferences.excludedBundles));
}

PocketModel::~PocketModel() {
    if (m_state->watching)
        m_state->services.pasteboard.get().unwatch();
}

int PocketModel::subscribe(Observer observer) {
    const int token = m_state->nextToken++;
    m_state->observers.emplace(token, std::move(observer));
    return token;
}

void PocketModel::unsubscribe(int token) { m_state->observers.erase(token); }

const History& PocketModel::entries() const { return m_state->entries; }
const std::string& PocketModel::query() const { return m_state->query; }
bool PocketModel::onlyPinned() const { return m_state->onlyPinned; }
const std::optional<Uuid>& PocketModel::selectedID() const { return m_state->selectedID; }
bool PocketModel::recording() const { return m_state->recording; }
bool PocketModel::settingsVisible() const { return m_state->settingsVisible; }
bool PocketModel::identifiesSources() const {
    return m_state->services.workspace.get().identifiesFrontmost();
}
const PocketPreferences& PocketModel::preferences() const { return m_state->preferences; }
const PocketPreferences& PocketModel::draftPreferences() const { return m_state->draftPreferences; }
const std::string& PocketModel::exclusionsText() const { return m_state->exclusionsText; }
const std::optional<std::string>& PocketModel::error() const { return m_state->error; }
const std::string& PocketModel::status() const { return m_state->status; }

void PocketModel::setQuery(std::string query) {
    // A search waits for every text: fold what is left now, where a failure is reported.
    if (!query.empty() && m_state->index.pending())
        m_state->guarded([&] { m_state->index.foldPending(); });
    m_state->assign(m_state->query, std::move(query));
}
void PocketModel::setOnlyPinned(bool onlyPinned) {
    m_state->assign(m_state->onlyPinned, onlyPinned);
}
void PocketModel::setSelectedID(std::optional<Uuid> id) {
    m_state->assign(m_state->selectedID, id);
}
void PocketModel::setSettingsVisible(bool visible) {
    m_state->assign(m_state->settingsVisible, visible);
}
void PocketModel::setDraftPreferences(PocketPreferences draft) {
    m_state->assign(m_state->draftPreferences, std::move(draft));
}
void PocketModel::setExclusionsText(std::string text) {
    m_state->assign(m_state->exclusionsText, std::move(text));
}
void PocketModel::setError(std::optional<std::string> error) {
    m_state->assign(m_state->error, std::move(error));
}
void PocketModel::setStatus(std::string status) {
    m_state->assign(m_state->status, std::move(status));
}
void PocketModel::setEntries(History entries) {
    m_state->guarded([&] { m_state->assignEntries(std::move(entries)); });
}

const std::optional<RunningApplication>& PocketModel::previousApplication() const {
    return m_state->previousApplication;
}
void PocketModel::setPreviousApplication(std::optional<RunningApplication> application) {
    m_state->previousApplication = std::move(application);
}
const std::filesystem::path& PocketModel::directory() const { return m_state->directory; }
std::filesystem::path PocketModel::settingsURL() const { return m_state->settingsFile().url(); }
bool PocketModel::isLoaded() const { return m_state->vault.has_value(); }
bool PocketModel::isOpening() const { return m_state->opening; }

void PocketModel::tick() {
    m_state->guarded([&] { m_state->tick(); });
}
void PocketModel::capture(Pasteboard& pasteboard, const std::string& sourceName,
                          const std::string& sourceBundle) {
    m_state->guarded([&] { m_state->capture(pasteboard, sourceName, sourceBundle); });
}
void PocketModel::persist() {
    m_state->guarded([&] { m_state->persist(); });
}
void PocketModel::flush() {
    m_state->guarded([&] { m_state->flush(); });
}
void PocketModel::toggleRecording() {
    m_state->guarded([&] { m_state->toggleRecording(); });
}

History PocketModel::filtered() const {
    try {
        return m_state->filtered();
    } catch (...) {
        return {};
    }
}

std::optional<PocketEntry> PocketModel::selected() const {
    const State& s = *m_state;
    if (!s.selectedID)
        return std::nullopt;
    for (const PocketEntry& entry : s.entries)
        if (entry.id == *s.selectedID)
            return entry;
    return std::nullopt;
}

void PocketModel::togglePin(const PocketEntry& entry) {
    m_state->guarded([&] { m_state->togglePin(entry.id); });
}
void PocketModel::remove(const PocketEntry& entry) {
    const Uuid id = entry.id; // `entry` may be an element of the list being changed
    m_state->guarded([&] { m_state->remove(id); });
}
void PocketModel::clearHistory() {
    m_state->guarded([&] { m_state->clearHistory(); });
}
void PocketModel::copy(const PocketEntry& entry, bool returnToApplication) {
    const PocketEntry value = entry;
    m_state->guarded([&] { m_state->copy(value, returnToApplication); });
}
void PocketModel::openSettings() {
    m_state->guarded([&] { m_state->openSettings(); });
}
void PocketModel::savePreferences() {
    m_state->guarded([&] { m_state->savePreferences(); });
}

void PocketModel::excludeApplication(const PocketEntry& entry) {
    m_state->guarded([&] { m_state->excludeApplication(entry); });
}

} // namespace pocket
