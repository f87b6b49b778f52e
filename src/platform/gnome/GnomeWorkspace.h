#pragma once

#include "model/Workspace.h"
#include "platform/gnome/GnomeShellBridge.h"
#include "platform/linux/DesktopEntries.h"

namespace pocket::gnome {

// The focused window as the GNOME shell bridge reports it. A helper window with no
// application (wl-copy's) is never the front: the window focused before it is. The
// application ID comes from, in order: the Flatpak ID, the GTK application ID, the shell's
// own desktop-entry match, an installed desktop entry for the window's class, the class
// itself; the name from that desktop entry, else the class. A window of this process is this
// application. Main thread only.
class GnomeWorkspace final : public Workspace {
public:
    explicit GnomeWorkspace(GnomeShellBridge& bridge);
    GnomeWorkspace(GnomeShellBridge& bridge, x11::DesktopEntries entries);

    std::optional<RunningApplication> frontmostApplication() override;
    void activate(const RunningApplication& application) override;
    void hideOwnApplication() override;
    std::optional<std::string> ownBundleIdentifier() const override;
    bool activateOwnApplication() override;

    RunningApplication applicationOf(const ShellWindow& window);

private:
    GnomeShellBridge& m_bridge;
    x11::DesktopEntries m_entries;
};

} // namespace pocket::gnome
