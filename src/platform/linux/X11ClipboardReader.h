#pragma once

#include "core/Bytes.h"
#include "model/ClipboardChange.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pocket {

// Watches CLIPBOARD owner changes (XFixes) and reads from their owners on an X connection and
// a thread of its own, so an owner that is slow, silent or hostile never holds the main
// thread. Every conversion carries the owner-change time (ICCCM 2.2), every read has a size
// limit and a time bound, and a read that a later owner change overtakes is given up, never
// taken for the later owner's. What it learns is kept in one small report that the owner of
// this reader takes whole, so a flood of owner changes costs bounded memory however slowly the
// main thread takes it. The active window is followed here too, in the order of the server's
// events, so each change names the window in front when it happened, not when the main thread
// got to it (a user who copies a password and switches away at once).
class X11ClipboardReader {
public:
    static constexpr std::chrono::milliseconds readTimeout{1500};
    // An owner that answers every piece but slowly must not hold a change either.
    static constexpr std::chrono::seconds transferLimit{5};
    // More targets than this cannot be judged (a marker could hide past the cut): unreadable.
    static constexpr std::size_t maximumTargets = 4096;

    // The types of one change, read from the owner's TARGETS.
    struct Types {
        std::int64_t serial = 0;
        std::uint32_t owner = 0;        // the owner's window; none when the owner has gone
        std::vector<std::string> names; // each once, in the owner's order
        bool unreadable = false;        // refused, silent, malformed or too long: judge nothing
        bool superseded = false;
    };
    // One requested representation of one change.
    struct Fetched {
        std::int64_t serial = 0;
        Representation representation = Representation::text;
        std::optional<Bytes> content; // nothing: not offered, refused, or one of the below
        bool oversized = false;       // announced or sent more than the stored limit
        bool stalled = false;         // the owner stopped answering; it is not asked again
        bool superseded = false;
    };
    struct Report {
        std::int64_t foreignChanges = 0; // owner changes by other clients since the last take
        std::int64_t latestSerial = 0;   // the newest of them
        // The window that was active (EWMH _NET_ACTIVE_WINDOW) when the newest of them
        // happened, 0 for none; nothing when the active window changed again too close to the
        // change to tell which one it was.
        std::optional<std::uint32_t> latestActiveWindow;
        std::optional<Types> types; // only the newest change's
        std::optional<Fetched> fetched;
    };

    // `ownWindow` is the window this program owns CLIPBOARD with: its changes are not foreign.
    // `notify` runs on the reader's thread whenever a report becomes waiting; it must only
    // hand a call of take() to the main thread.
    X11ClipboardReader(const char* displayName, std::uint32_t ownWindow,
                       std::function<void()> notify);
    ~X11ClipboardReader();
    X11ClipboardReader(const X11ClipboardReader&) = delete;
    X11ClipboardReader& operator=(const X11ClipboardReader&) = delete;

    bool isValid() const; // connected, and the server reports owner changes
    // While reading, the types of each foreign change are read as soon as it happens.
    void setReading(bool reading);
    // Reads one representation of change `serial`; the answer comes in a later report.
    void fetch(std::int64_t serial, Representation representation);
    Report take();

private:
    class Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace pocket
