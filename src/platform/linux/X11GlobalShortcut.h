#pragma once

#include "model/GlobalShortcut.h"

#include <functional>
#include <memory>

namespace pocket {

// Ctrl+Alt+V as a passive key grab on the root window, through a connection of its own.
// Main thread only; create it after the QApplication: key presses arrive through the Qt
// event loop.
class X11GlobalShortcut final : public GlobalShortcut {
public:
    explicit X11GlobalShortcut(const char* displayName = nullptr);
    ~X11GlobalShortcut() override; // releases
    X11GlobalShortcut(const X11GlobalShortcut&) = delete;
    X11GlobalShortcut& operator=(const X11GlobalShortcut&) = delete;

    // Grabs the combination with every Caps Lock and Num Lock variant. Occupied when the
    // server refuses any grab (BadAccess: another client holds the combination), unsupported
    // without a usable display or a key for V; a refusal leaves no grab behind.
    Registration registerShortcut(std::function<void()> pressed) override;
    // Ungrabs everything this object grabbed (idempotent).
    void release() override;
    bool isRegistered() const;

private:
    class Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace pocket
