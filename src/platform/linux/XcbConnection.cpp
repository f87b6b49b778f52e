/*
 * Wraps one xcb connection: atom lookup in both directions, bounded property reads, and event
 * delivery to a single handler. Lookups send their requests together and then collect the replies,
 * filling two caches. Events reach the handler either from the Qt event loop, once watchEvents()
 * has been called, or from a caller waiting in dispatchUntil(). A connection can break at any
 * time, so methods test isValid() again instead of relying on the constructor's result.
 */
#include "platform/linux/XcbConnection.h"

#include <QAbstractEventDispatcher>
#include <QObject>
#include <QSocketNotifier>

#include <poll.h>

#include <algorithm>
#include <cstdlib>

namespace pocket::x11 {

// xcb_connect returns a connection object even on failure, with its error state set, so the
// destructor still has something to release. The root then stays XCB_NONE.
XcbConnection::XcbConnection(const char* displayName) {
    int screenNumber = 0;
    m_connection = xcb_connect(displayName, &screenNumber);
    if (xcb_connection_has_error(m_connection))
        return;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
    // Stops early if the display names a screen the server lacks; the root then stays unset and
    // isValid() is false.
    for (int i = 0; i < screenNumber && it.rem; ++i)
        xcb_screen_next(&it);
    if (it.rem)
        m_root = it.data->root;
}

XcbConnection::~XcbConnection() {
    // The notifier watches the connection's socket and both hooks call back into this object, so
    // they go before xcb_disconnect closes the descriptor.
    m_notifier.reset();
    m_blockHook.reset();
    if (m_connection)
        xcb_disconnect(m_connection);
}

bool XcbConnection::isValid() const {
    return m_connection && !xcb_connection_has_error(m_connection) && m_root != XCB_NONE;
}

// front() is valid because atoms() returns one element for each name, XCB_NONE on failure.
xcb_atom_t XcbConnection::atom(const std::string& name) { return atoms({name}).front(); }

// Results keep the order of the names. Cached names cost no request; the rest are all sent before
// the first reply is awaited. Failures are not cached, so a later call asks again.
std::vector<xcb_atom_t> XcbConnection::atoms(const std::vector<std::string>& names) {
    std::vector<xcb_atom_t> result(names.size(), XCB_NONE);
    std::vector<std::pair<std::size_t, xcb_intern_atom_cookie_t>> pending;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (auto found = m_atoms.find(names[i]); found != m_atoms.end())
            result[i] = found->second;
        else if (isValid())
            pending.emplace_back(i, xcb_intern_atom(m_connection, 0,
                                                    static_cast<std::uint16_t>(names[i].size()),
                                                    names[i].data()));
    }
    for (auto& [index, cookie] : pending) {
        Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(m_connection, cookie, nullptr));
        if (!reply)
            continue;
        result[index] = reply->atom;
        m_atoms[names[index]] = reply->atom;
        m_names[reply->atom] = names[index];
    }
    return result;
}

std::vector<std::string> XcbConnection::atomNames(const std::vector<xcb_atom_t>& atoms,
                                                  std::size_t longestName) {
    // Replies of up to 64 KiB each: a batch bounds what waits in memory at once.
    constexpr std::size_t batch = 64;
    constexpr std::size_t rememberedNames = 1024;
    std::vector<std::string> result(atoms.size());
    std::vector<std::pair<std::size_t, xcb_get_atom_name_cookie_t>> pending;
    // Waits for the pending replies and stores each under its original index. A failed or overlong
    // name leaves its result empty and is not remembered.
    auto collect = [&] {
        for (auto& [index, cookie] : pending) {
            Reply<xcb_get_atom_name_reply_t> reply(
                xcb_get_atom_name_reply(m_connection, cookie, nullptr));
            if (!reply)
                continue;
            const auto length =
                static_cast<std::size_t>(xcb_get_atom_name_name_length(reply.get()));
            if (length > longestName)
                continue;
            std::string name(xcb_get_atom_name_name(reply.get()), length);
            // A full table is emptied outright instead of evicting single names. Results already
            // filled hold their own copies, and the name-to-atom cache is separate, so neither is
            // affected.
            if (m_names.size() >= rememberedNames)
                m_names.clear();
            m_names[atoms[index]] = name;
            result[index] = std::move(name);
        }
        pending.clear();
    };
    for (std::size_t i = 0; i < atoms.size(); ++i) {
        if (auto found = m_names.find(atoms[i]); found != m_names.end()) {
            // The remembered name may come from a call with a higher limit, so the length is
            // checked again.
            if (found->second.size() <= longestName)
                result[i] = found->second;
        } else if (isValid() && atoms[i] != XCB_NONE) {
            pending.emplace_back(i, xcb_get_atom_name(m_connection, atoms[i]));
            // 150 unknown atoms go out as 64, 64 and 22; the call after the loop collects the
            // last, partial batch.
            if (pending.size() == batch)
                collect();
        }
    }
    collect();
    return result;
}

std::optional<XcbConnection::Property> XcbConnection::property(xcb_window_t window,
                                                               xcb_atom_t property,
                                                               std::size_t limit,
                                                               bool deleteAfter) {
    if (!isValid())
        return std::nullopt;
    // Pieces of 4 MiB keep each reply well inside what the server will send at once.
    constexpr std::uint32_t pieceWords = 1u << 20;
    Property result;
    std::uint32_t offsetWords = 0;
    // With a limit of 10 the first request is for 10 / 4 + 1 = 3 words, 12 bytes, so a 12-byte
    // value is seen to be too large. The subtraction cannot wrap, because the kept bytes never
    // exceed the limit when the loop repeats.
    for (;;) {
        // One word past the limit at most: enough to tell a larger value by its size.
        const std::uint64_t wanted = (limit - result.bytes.size()) / 4 + 1;
        Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
            m_connection,
            xcb_get_property(
                m_connection, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, offsetWords,
                static_cast<std::uint32_t>(std::min<std::uint64_t>(wanted, pieceWords))),
            nullptr));
        // Also ends a read in pieces if the window or property disappears midway; the pieces
        // already read are dropped.
        if (!reply || reply->type == XCB_NONE)
            return std::nullopt;
        result.type = reply->type;
        result.format = reply->format;
        const int length = xcb_get_property_value_length(reply.get());
        // Kept bytes, this piece and the remainder add up to the whole: for the second piece of a
        // 10 MiB value, 4 + 4 + 2.
        result.size = result.bytes.size() + static_cast<std::uint64_t>(std::max(length, 0)) +
                      reply->bytes_after;
        if (result.size > limit) {
            result.overLimit = true;
            result.bytes.clear();
            result.bytes.shrink_to_fit();
            if (deleteAfter)
                xcb_delete_property(m_connection, window, property);
            return result;
        }
        if (length > 0)
            result.bytes.append(static_cast<const char*>(xcb_get_property_value(reply.get())),
                                static_cast<std::size_t>(length));
        if (reply->bytes_after == 0) {
            // Deleted only after the last piece, since later pieces still need the property. The
            // request is merely queued; nothing here flushes it.
            if (deleteAfter)
                xcb_delete_property(m_connection, window, property);
            return result;
        }
        // The offset counts 32-bit units whatever the format.
        offsetWords += static_cast<std::uint32_t>(length) / 4;
        // Another piece can only start on a word boundary. A length that is not a multiple of 4
        // would make the offset wrong, and a zero length would repeat the same request forever.
        if (length == 0 || length % 4 != 0)
            return std::nullopt;
    }
}

// Replaces any earlier handler. It is stored even without a valid connection, but then nothing is
// hooked into the event loop.
void XcbConnection::watchEvents(QObject* context,
                                std::function<void(xcb_generic_event_t*)> handler) {
    m_handler = std::move(handler);
    if (!isValid())
        return;
    m_notifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(m_connection),
                                                   QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, context,
                     [this] { dispatchPending(); });
    // Replies read by a blocking call can leave events queued inside xcb with the socket
    // drained, so the notifier alone would not see them.
    if (auto* dispatcher = QAbstractEventDispatcher::instance()) {
        // Serves as the receiver of the dispatcher's signal: destroying it breaks the connection,
        // so the lambda cannot run on a destroyed object.
        m_blockHook = std::make_unique<QObject>();
        QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, m_blockHook.get(),
                         [this] { dispatchPending(); });
    }
}

// Takes ownership of the event and frees it once the handler returns, so a handler must neither
// free the pointer nor keep it.
void XcbConnection::dispatch(xcb_generic_event_t* event) {
    const Reply<xcb_generic_event_t> owned(event);
    if (m_handler)
        m_handler(owned.get());
}

void XcbConnection::dispatchPending() {
    // A handler that runs a nested event loop can trigger the notifier or the block hook again.
    // The flag makes that inner call return, leaving the events to the outer loop.
    if (!isValid() || m_dispatching)
        return;
    m_dispatching = true;
    while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection))
        dispatch(event);
    m_dispatching = false;
}

// Tests done after each event and returns at once when it holds, leaving later events queued for
// the next dispatch.
bool XcbConnection::dispatchUntil(const std::function<bool()>& done,
                                  std::chrono::milliseconds timeout) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + timeout;
    // Requests still in the output buffer must reach the server first, or the wait could be for an
    // answer to something never sent.
    xcb_flush(m_connection);
    for (;;) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
            dispatch(event);
            if (done())
                return true;
        }
        // Checked before the connection and the deadline, so a condition that already holds
        // succeeds even with a zero timeout.
        if (done())
            return true;
        if (!isValid())
            return false;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return false;
        // The cast above rounds down, so one millisecond is added: with 2.7 ms left, poll waits up
        // to 3 and does not wake just short of the deadline. Its result is not needed, as the loop
        // checks everything again.
        pollfd descriptor{xcb_get_file_descriptor(m_connection), POLLIN, 0};
        ::poll(&descriptor, 1, static_cast<int>(left.count()) + 1);
    }
}

} // namespace pocket::x11
