#pragma once

#include <functional>
#include <memory>

namespace pocket {

// Ctrl+Alt+V as a passive key grab on the root window, through a connection of its own.
// Main thread only; create it after the QApplication: key presses arrive through the Qt
// event loop.
class X11GlobalShortcut {
public:
    explicit X11GlobalShortcut(const char* displayName = nullptr);
    ~X11GlobalShortcut(); // releases
    X11GlobalShortcut(const X11GlobalShortcut&) = delete;
    X11GlobalShortcut& operator=(const X11GlobalShortcut&) = delete;

    // Grabs the combination with every Caps Lock and Num Lock variant. Answers 0 when all
    // grabs hold; otherwise the X error code of the first refusal (10, BadAccess, when
    // another client holds the combination) or -1 without a usable display, and no grab is
    // left behind. A press queues onPressed on the main thread; it never runs inline.
    int registerShortcut(std::function<void()> onPressed);
    // Ungrabs everything this object grabbed (idempotent).
    void release();
    bool isRegistered() const;

private:
    class Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace pocket
