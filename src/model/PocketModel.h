#pragma once

#include "core/PocketEntry.h"
#include "core/PocketPreferences.h"
#include "model/Confirmation.h"
#include "model/ImageCodec.h"
#include "model/Pasteboard.h"
#include "model/SaveQueue.h"
#include "model/Scheduler.h"
#include "model/WallClock.h"
#include "model/Worker.h"
#include "model/Workspace.h"
#include "storage/FileSystem.h"
#include "storage/KeyStore.h"
#include "storage/PocketVault.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>

namespace pocket {

// Everything the model is given by the composition root; every service outlives the model.
// The members rebind, so a copy can swap one service (the preview mode's key store).
struct PocketServices {
    std::reference_wrapper<Pasteboard> pasteboard;
    std::reference_wrapper<Workspace> workspace;
    std::reference_wrapper<ImageCodec> images;
    std::reference_wrapper<Scheduler> scheduler;
    std::reference_wrapper<SaveQueue> saveQueue;
    std::reference_wrapper<Worker> worker; // the key-store call at start-up
    std::reference_wrapper<Confirmation> confirmation;
    std::reference_wrapper<WallClock> clock;
    std::reference_wrapper<KeyStore> keyStore;
    std::reference_wrapper<FileSystem> fileSystem;
    std::reference_wrapper<std::ostream> errorStream; // standard error in production
};

// The one observable history model. Bound to the main thread: construction, every operation,
// every read and every notification happen there. Observers are told before every assignment
// to a published field.
class PocketModel {
public:
    // `supportFolder` is used when no vault is given; with one, the vault's folder is used.
    // Without one, the key comes from the key store through the worker, and the history opens
    // when its answer reaches the main thread (see isOpening).
    PocketModel(PocketServices services, std::filesystem::path supportFolder,
                std::optional<PocketVault> vaultOverride, bool skipTimer);
    // A model for a process that must not touch the history (another process may be writing
    // it): nothing is read, written or created, not even a key. It stays unloaded, with
    // `reason` on the error line and recording unavailable.
    struct Unavailable {
        std::string reason;
    };
    PocketModel(PocketServices services, std::filesystem::path supportFolder,
                Unavailable unavailable);
    ~PocketModel();
    PocketModel(const PocketModel&) = delete;
    PocketModel& operator=(const PocketModel&) = delete;

    // Observation: the callback runs before each published field changes.
    using Observer = std::function<void()>;
    int subscribe(Observer observer);
    void unsubscribe(int token);

    // Published fields.
    const History& entries() const;
    const std::string& query() const;
    bool onlyPinned() const;
    const std::optional<Uuid>& selectedID() const;
    bool recording() const;
    bool settingsVisible() const;
    // False where the desktop does not tell which application is in front: sources are then
    // unknown and the exclusion list cannot take effect.
    bool identifiesSources() const;
    const PocketPreferences& preferences() const;
    const PocketPreferences& draftPreferences() const;
    const std::string& exclusionsText() const;
    const std::optional<std::string>& error() const;
    const std::string& status() const;

    // Written from outside (the window, the shell, the preview mode).
    void setQuery(std::string query);
    void setOnlyPinned(bool onlyPinned);
    void setSelectedID(std::optional<Uuid> id);
    void setSettingsVisible(bool visible);
    void setDraftPreferences(PocketPreferences draft);
    void setExclusionsText(std::string text);
    void setError(std::optional<std::string> error);
    void setStatus(std::string status);
    void setEntries(History entries); // preview mode only

    // Not published.
    const std::optional<RunningApplication>& previousApplication() const;
    void setPreviousApplication(std::optional<RunningApplication> application);
    const std::filesystem::path& directory() const;
    std::filesystem::path settingsURL() const;
    bool isLoaded() const; // a vault is present
    // The key store has not answered yet: the files are read, the history is not open. The
    // model is then as an unloaded one (nothing is written), without an error.
    bool isOpening() const;

    // Capture.
    void tick();
    void capture(Pasteboard& pasteboard, const std::string& sourceName,
                 const std::string& sourceBundle);
    static std::optional<Bytes> imageData(Pasteboard& pasteboard, ImageCodec& images);

    // Saving and the recording switch.
    void persist();
    void flush();
    void toggleRecording();

    // Search and selection (derived, read-only).
    History filtered() const;
    std::optional<PocketEntry> selected() const;

    // Entry operations.
    void togglePin(const PocketEntry& entry);
    void remove(const PocketEntry& entry);
    void clearHistory();

    // Copy back.
    void copy(const PocketEntry& entry, bool returnToApplication);

    // Settings editing.
    void openSettings();
    void savePreferences();
    // Adds the entry's source application ID to the exclusion list and saves the settings as
    // savePreferences does; an open settings panel's text gains the line too.
    void excludeApplication(const PocketEntry& entry);

private:
    struct State;
    std::shared_ptr<State> m_state; // shared with weakly held timer and save callbacks
};

} // namespace pocket
