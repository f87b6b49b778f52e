#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <xcb/xcb.h>

class QSocketNotifier;
class QObject;

namespace pocket::x11 {

// Owns a reply that xcb allocated with malloc.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <class T> using Reply = std::unique_ptr<T, FreeDeleter>;

// One client connection to the X server, with cached atoms. Each backend owns its own, so
// that the events it selects (selection changes, key presses) arrive only where they are
// handled and never pass through the toolkit's event filtering.
class XcbConnection {
public:
    // Connects to $DISPLAY (or the given display name); isValid() tells whether it worked.
    explicit XcbConnection(const char* displayName = nullptr);
    ~XcbConnection();
    XcbConnection(const XcbConnection&) = delete;
    XcbConnection& operator=(const XcbConnection&) = delete;

    bool isValid() const;
    xcb_connection_t* get() const { return m_connection; }
    xcb_window_t root() const { return m_root; }

    xcb_atom_t atom(const std::string& name);
    // Interns many names with one round trip in all.
    std::vector<xcb_atom_t> atoms(const std::vector<std::string>& names);
    // Names of atoms another client named (empty for unknown ones and for names longer than
    // `longestName`). Asked in small batches, and only a bounded number are remembered, so a
    // huge or hostile list costs bounded memory.
    std::vector<std::string> atomNames(const std::vector<xcb_atom_t>& atoms,
                                       std::size_t longestName = 65535);

    struct Property {
        xcb_atom_t type = XCB_NONE;
        std::uint8_t format = 0;
        std::string bytes;
        std::uint64_t size = 0; // the whole value's size in bytes, as the server reports it
        bool overLimit = false; // larger than the limit: nothing of it was kept
    };
    // Reads a property of at most `limit` bytes (in pieces when it is large), never more than
    // the limit: a larger one answers overLimit with its size. Nothing when the window is gone
    // or the property does not exist.
    std::optional<Property> property(xcb_window_t window, xcb_atom_t property, std::size_t limit,
                                     bool deleteAfter = false);

    // Calls `handler` for every event, on the thread of the Qt event loop, as soon as the
    // event is read (socket readable, or already queued before the loop would block).
    void watchEvents(QObject* context, std::function<void(xcb_generic_event_t*)> handler);
    // Handles every event already read or readable without blocking.
    void dispatchPending();
    // Handles events until `done` holds or the timeout passes; false on timeout or a broken
    // connection.
    bool dispatchUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

private:
    void dispatch(xcb_generic_event_t* event);

    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_root = XCB_NONE;
    std::unordered_map<std::string, xcb_atom_t> m_atoms;
    std::unordered_map<xcb_atom_t, std::string> m_names;
    std::function<void(xcb_generic_event_t*)> m_handler;
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::unique_ptr<QObject> m_blockHook;
    bool m_dispatching = false;
};

// Response type without the "sent by SendEvent" bit.
inline std::uint8_t eventType(const xcb_generic_event_t* event) {
    return event->response_type & 0x7f;
}

} // namespace pocket::x11
