#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct wl_display;
struct wl_interface;
struct wl_proxy;
struct wl_registry;
struct wl_seat;

namespace pocket::wayland {

// A connection to the compositor of this program's own, separate from any Qt may hold, so
// the clipboard and window protocols work whether Qt runs on Wayland or on XWayland. Its
// socket is watched by the Qt event loop; requests are flushed before the loop sleeps.
// Main thread only; create it after the QCoreApplication.
class WaylandConnection {
public:
    struct Global {
        std::uint32_t name = 0;
        std::string interface;
        std::uint32_t version = 0;
    };

    // Nothing when no compositor answers (WAYLAND_DISPLAY unset or its socket gone).
    static std::unique_ptr<WaylandConnection> open(const char* displayName = nullptr);
    // The globals a compositor offers, through a short connection of its own that needs no
    // Qt event loop (the session is chosen before the QApplication exists); empty when none
    // answers.
    static std::vector<Global> probe(const char* displayName = nullptr);
    ~WaylandConnection();
    WaylandConnection(const WaylandConnection&) = delete;
    WaylandConnection& operator=(const WaylandConnection&) = delete;

    wl_display* display() const;
    const std::vector<Global>& globals() const;
    // Binds the first global of that interface at min(its version, maxVersion).
    wl_proxy* bind(const wl_interface& interface, std::uint32_t maxVersion) const;
    // The first seat (clipboards and activation are per seat); nothing when none is offered.
    wl_seat* seat() const;
    // False once the compositor closed the connection or reported a protocol error.
    bool alive() const;
    // Sends queued requests now.
    void flush();
    // Sends queued requests and waits until the compositor has handled them (events that
    // arrive meanwhile are dispatched).
    bool roundtrip();

private:
    WaylandConnection(wl_display* display);
    class Watcher;
    wl_display* m_display;
    wl_registry* m_registry = nullptr;
    std::vector<Global> m_globals;
    wl_seat* m_seat = nullptr;
    std::unique_ptr<Watcher> m_watcher;
};

} // namespace pocket::wayland
