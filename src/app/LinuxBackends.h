#pragma once

#include "model/GlobalShortcut.h"
#include "model/PocketModel.h"

#include <iosfwd>
#include <memory>
#include <string>

class QWidget;

namespace pocket {

// Which backends serve this desktop session.
enum class LinuxSession {
    wayland, // a compositor with a data-control protocol: clipboard, windows and key on Wayland
    gnome,   // GNOME on Wayland: everything through the Pocketwell shell extension, if it answers
    x11,     // an X display (X11, or XWayland where the compositor offers no data-control)
    unreadable, // neither: the clipboard cannot be watched in the background
};

// The Linux choice of every platform service for the session: clipboard, frontmost window
// and shortcut on Wayland or X11, the Qt event loop, a save thread, Secret Service and the
// POSIX file system. Needs the QApplication to exist; lives as long as the model that uses
// it. Without a readable clipboard the pasteboard reports itself always denied and the
// shortcut is unsupported; the program still runs.
class LinuxBackends {
public:
    // Decides from the environment and the compositor's globals, before the QApplication
    // exists, and sets the Qt platform to match unless the user chose one.
    static LinuxSession chooseSession();

    // On GNOME Wayland when the shell extension does not answer, in the status line.
    static constexpr const char* gnomeExtensionNeeded =
        "GNOME 需启用「存芥」扩展才能记录：在「扩展」应用中启用，或运行 gnome-extensions enable "
        "pocketwell@pocketwell.org，然后重新登录。";

    // A GNOME session whose extension does not answer falls back to X11 where XWayland runs,
    // else to an unreadable clipboard, and says how to enable the extension (notice()).
    explicit LinuxBackends(LinuxSession session);
    ~LinuxBackends();
    LinuxBackends(const LinuxBackends&) = delete;
    LinuxBackends& operator=(const LinuxBackends&) = delete;

    LinuxSession session() const;
    // What the status line should say about this session at start; empty when nothing.
    std::string notice() const;
    PocketServices services(std::ostream& errorStream);
    GlobalShortcut& shortcut();
    // The confirmation alert is modal over the history window.
    void setWindow(QWidget* window);

private:
    struct Parts;
    std::unique_ptr<Parts> m_parts;
};

} // namespace pocket
