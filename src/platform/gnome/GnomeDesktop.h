#pragma once

#include "platform/gnome/GnomePasteboard.h"
#include "platform/gnome/GnomeShellBridge.h"
#include "platform/gnome/GnomeShortcut.h"
#include "platform/gnome/GnomeWorkspace.h"

#include <memory>

namespace pocket::gnome {

// The three services of a GNOME Wayland session, all over the Pocketwell shell extension.
class GnomeDesktop {
public:
    // True where the session names GNOME as its desktop (XDG_CURRENT_DESKTOP).
    static bool isGnome();
    // The services when the extension answers on this program's session-bus connection;
    // nothing otherwise (not installed, not enabled, or the shell not yet restarted).
    static std::unique_ptr<GnomeDesktop> connect();

    GnomeShellBridge bridge;
    GnomeWorkspace workspace{bridge};
    GnomePasteboard pasteboard{bridge, workspace};
    GnomeShortcut shortcut{bridge};
};

} // namespace pocket::gnome
