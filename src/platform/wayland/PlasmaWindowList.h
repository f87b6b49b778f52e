#pragma once

#include "platform/wayland/WindowList.h"

#include <memory>

namespace pocket::wayland {

class WaylandConnection;

// The windows of KDE's Plasma window management (org_kde_plasma_window_management), which
// KWin offers only to a program whose installed desktop entry runs this very executable and
// lists the interface under X-KDE-Wayland-Interfaces. The focused window is the one whose
// state holds "active"; activating one sets that state on it.
class PlasmaWindowList final : public WindowList {
public:
    // Nothing when the compositor does not offer the protocol to this program.
    static std::unique_ptr<PlasmaWindowList> bind(WaylandConnection& connection);
    ~PlasmaWindowList() override;

    bool listening() const override;
    std::optional<ListedWindow> active() const override;
    std::vector<ListedWindow> windows() const override;
    bool activate(std::uint64_t handle) override;

private:
    class Impl;
    explicit PlasmaWindowList(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

} // namespace pocket::wayland
