#pragma once

#include <functional>

namespace pocket {

// The system-wide Ctrl+Alt+V, one interface beside the other platform services; each backend
// (X11 key grab, KDE's global-shortcut service, the GNOME shell bridge) implements it directly.
// Main thread only.
class GlobalShortcut {
public:
    enum class Registration {
        registered,  // the combination is ours until release()
        occupied,    // another program holds it
        unsupported, // this desktop offers programs no way to register a global key
    };
    virtual ~GlobalShortcut() = default;
    // Takes the combination. Each press queues `pressed` on the main thread; it never runs
    // inline and never on another thread.
    virtual Registration registerShortcut(std::function<void()> pressed) = 0;
    // Gives the combination back (idempotent).
    virtual void release() = 0;
};

} // namespace pocket
