#pragma once

#include "model/Workspace.h"

#include <memory>

namespace pocket {

// The frontmost application from the root window's _NET_ACTIVE_WINDOW (EWMH), named through
// the installed desktop entries. The handle of a RunningApplication is its X window id.
// Main thread only.
class X11Workspace final : public Workspace {
public:
    // The windows the X server knows: an XWayland server knows only its own clients', so
    // while a Wayland window is in front _NET_ACTIVE_WINDOW is None and the source unknown.
    enum class Windows { all, x11Only };

    explicit X11Workspace(const char* displayName = nullptr, Windows windows = Windows::all);
    ~X11Workspace() override;

    std::optional<RunningApplication> frontmostApplication() override;
    void activate(const RunningApplication& application) override;
    void hideOwnApplication() override;
    std::optional<std::string> ownBundleIdentifier() const override;
    bool identifiesFrontmost() const override; // false for Windows::x11Only

    // The application that owns a window, as frontmostApplication() reports it; nothing
    // when the window does not exist.
    std::optional<RunningApplication> applicationOf(std::uint64_t window) override;

private:
    class Impl;
    std::unique_ptr<Impl> m_impl;
    Windows m_windows;
};

} // namespace pocket
