#pragma once

#include "model/GlobalShortcut.h"
#include "model/PocketModel.h"
#include "storage/MemoryKeyStore.h"

#include <QObject>
#include <QPointer>

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace pocket {

class PocketView;
class PocketWindow;

// What the composition root hands to the delegate: the model's services (with the real key
// store), the folders, the shortcut and how to leave the process at once.
struct DelegateEnvironment {
    PocketServices services;
    std::filesystem::path supportFolder;
    std::filesystem::path temporaryFolder;
    GlobalShortcut& shortcut;
    std::ostream& out;
    std::string captureTool = "/usr/bin/import";
    std::function<void(int status)> exitNow; // ends the process without the quit steps
    double captureTimeLimit = 30.0;          // seconds the capture tool may take
    // Set when this process must not open the history (the single-instance lock could not be
    // used): the window shows why, and nothing is recorded or written.
    std::optional<std::string> historyUnavailable;
    std::string sessionNotice; // the desktop session's word for the status line at start
};

// The application delegate: builds the model, the window, the menus and the tray item, wires
// the shortcut and the preview mode into start-up, and runs the termination steps.
class PocketDelegate : public QObject {
    Q_OBJECT
public:
    static constexpr const char* shortcutOccupied =
        "快捷键 Ctrl+Alt+V 被占用，可使用托盘图标打开。";
    static constexpr const char* shortcutUnsupported =
        "此桌面需在系统键盘设置中将 Ctrl+Alt+V 绑定到命令 pocketwell。";

    explicit PocketDelegate(DelegateEnvironment environment, QObject* parent = nullptr);
    ~PocketDelegate() override;

    // Start-up, given the command line with the program path first.
    void launch(const std::vector<std::string>& arguments);
    // The orderly quit steps: final save, preview folder removal, shortcut release. Once.
    void terminate();

    void showWindow();
    void toggle();
    void settings();
    void menuWillOpen();

    PocketModel* model() const { return m_model.get(); }
    PocketWindow* window() const { return m_window.get(); }
    QSystemTrayIcon* statusItem() const { return m_statusItem; }
    QMenu* statusMenu() const { return m_statusMenu.get(); }
    QAction* pauseMenu() const { return m_pauseMenu; }
    const std::optional<std::filesystem::path>& previewDirectory() const {
        return m_previewDirectory;
    }

private:
    void setUpPreview();
    void createWindow(bool preview);
    void buildMainMenu();
    void buildStatusItem();
    void registerShortcut();
    void updateStatusToolTip(); // says whether recording is on
    void snapshotOwnView(const std::string& path);
    void captureSnapshot(const std::string& path);

    DelegateEnvironment m_env;
    MemoryKeyStore m_previewKeyStore; // the preview never reaches the real key store
    std::unique_ptr<PocketModel> m_model;
    std::unique_ptr<PocketWindow> m_window;
    PocketView* m_view = nullptr; // owned by the window
    QSystemTrayIcon* m_statusItem = nullptr;
    std::unique_ptr<QMenu> m_statusMenu;
    QAction* m_pauseMenu = nullptr;
    bool m_shortcutRegistered = false;
    std::optional<std::filesystem::path> m_previewDirectory;
    bool m_terminated = false;
};

} // namespace pocket
