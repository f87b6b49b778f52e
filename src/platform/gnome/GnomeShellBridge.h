#pragma once

#include "core/Bytes.h"

#include <QDBusConnection>
#include <QObject>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pocket::gnome {

// A window as the shell bridge describes it (never its title).
struct ShellWindow {
    std::uint64_t handle = 0;
    std::int32_t pid = 0;
    bool transient = false; // a helper window with no application (wl-copy's)
    std::string wmClass;
    std::string wmClassInstance;
    std::string gtkApplicationId;
    std::string sandboxedAppId;
    std::string appId;   // the shell's desktop-file ID for it, without ".desktop"
    std::string appName; // that desktop entry's name
};

struct ShellClipboard {
    enum Flag : std::uint32_t { secret = 1, restored = 2, own = 4 };
    std::uint32_t serial = 0;
    std::vector<std::string> types;
    std::uint32_t flags = 0;
    std::optional<ShellWindow> source; // the window the copy is attributed to
};

// The Pocketwell GNOME Shell extension's D-Bus interface, on this program's session-bus
// connection (the one that owns the program's well-known name: the bridge answers only its
// owner). Calls go to org.gnome.Shell, which only the shell can own. Content travels through
// a sealed memory file, never in a message. Main thread only.
class GnomeShellBridge final : public QObject {
    Q_OBJECT
public:
    enum class ReadStatus { ok, oversized, absent, superseded, timeout, failed };
    struct ReadResult {
        ReadStatus status = ReadStatus::failed;
        Bytes content;
    };

    explicit GnomeShellBridge(QDBusConnection connection = QDBusConnection::sessionBus());
    ~GnomeShellBridge() override;

    // The bridge's interface version, when the extension is running and answers in time.
    std::optional<std::uint32_t> version();

    // Each answers nothing when the bridge refuses or does not answer in time.
    std::optional<ShellClipboard> clipboard();
    // Asks for one type of one change, at most maxBytes; `done` runs later on the main thread
    // (never inside this call).
    void read(std::uint32_t serial, const std::string& type, std::int64_t maxBytes,
              std::chrono::milliseconds timeout, std::function<void(ReadResult)> done);
    // The same, waiting for the answer.
    ReadResult readNow(std::uint32_t serial, const std::string& type, std::int64_t maxBytes,
                       std::chrono::milliseconds timeout);
    // Makes the clipboard hold exactly this one representation; answers its serial.
    std::optional<std::uint32_t> write(const std::string& type, const Bytes& content);
    // The focused window and the one focused before it.
    std::pair<std::optional<ShellWindow>, std::optional<ShellWindow>> focus();
    bool activate(std::uint64_t handle);
    // Brings this program's most recently used window forward.
    bool activateCaller();
    // "registered" or "occupied"; nothing when the bridge does not answer.
    std::optional<std::string> bindKey();
    void unbindKey();

    static constexpr std::chrono::milliseconds callTimeout{2000};

signals:
    void clipboardChanged(std::uint32_t serial);
    void focusChanged();
    void keyPressed();

private slots:
    void onClipboardChanged(uint serial);

private:
    QDBusConnection m_connection;
};

} // namespace pocket::gnome
