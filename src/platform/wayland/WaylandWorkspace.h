#pragma once

#include "model/Workspace.h"

#include <memory>

namespace pocket::wayland {
class WaylandConnection;
}

namespace pocket {

// The frontmost application from the compositor's window list: wlroots foreign-toplevel
// management, or on KWin its Plasma window management where the installed desktop entry
// grants it. The focused toplevel's app_id is named through the installed desktop entries
// (XWayland windows report their WM_CLASS class there). A RunningApplication's handle is a
// number the list gives each toplevel; activating it asks the compositor to focus that
// toplevel. Where no list is offered, nothing is ever frontmost and identifiesFrontmost()
// says so. Main thread only.
class WaylandWorkspace final : public Workspace {
public:
    explicit WaylandWorkspace(wayland::WaylandConnection& connection);
    ~WaylandWorkspace() override;

    std::optional<RunningApplication> frontmostApplication() override;
    void activate(const RunningApplication& application) override;
    void hideOwnApplication() override;
    std::optional<std::string> ownBundleIdentifier() const override;
    bool identifiesFrontmost() const override;

    // Asks the compositor to focus this program's own toplevel, if it is listed (a window
    // just mapped is not asked for: compositors focus new windows themselves, and a late
    // request would take the focus from whatever the user went on to).
    bool activateOwnApplication() override;

private:
    class Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace pocket
