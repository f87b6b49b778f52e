#pragma once

#include "platform/wayland/WindowList.h"

#include <memory>

namespace pocket::wayland {

class WaylandConnection;

// The toplevels of wlroots foreign-toplevel management (version 3): the focused one is the
// one whose state holds "activated"; activating one asks for it on the connection's seat.
class WlrForeignToplevelList final : public WindowList {
public:
    // Nothing when the compositor does not offer the protocol.
    static std::unique_ptr<WlrForeignToplevelList> bind(WaylandConnection& connection);
    ~WlrForeignToplevelList() override;

    bool listening() const override;
    std::optional<ListedWindow> active() const override;
    std::vector<ListedWindow> windows() const override;
    bool activate(std::uint64_t handle) override;

private:
    class Impl;
    explicit WlrForeignToplevelList(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

} // namespace pocket::wayland
