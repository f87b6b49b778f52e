/*
 * Opens a Wayland connection and keeps it served by the Qt event loop. Opening collects the
 * globals in a first round trip, binds a seat from them and then starts a watcher, which reads
 * when the socket has data and flushes before the loop sleeps. The first failed read, dispatch or
 * flush marks the connection lost for good, and later calls see that through alive(). Probing uses
 * the same registry listener on a short-lived connection without a watcher.
 */
#include "platform/wayland/WaylandConnection.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QObject>
#include <QSocketNotifier>

#include <wayland-client.h>

#include <algorithm>
#include <cerrno>

namespace pocket::wayland {

namespace {

// The data pointer is the list to fill: the connection's own member for open, a local vector for
// probe.
void onGlobal(void* data, wl_registry*, std::uint32_t name, const char* interface,
              std::uint32_t version) {
    static_cast<std::vector<WaylandConnection::Global>*>(data)->push_back(
        {name, interface, version});
}

void onGlobalRemove(void* data, wl_registry*, std::uint32_t name) {
    auto& globals = *static_cast<std::vector<WaylandConnection::Global>*>(data);
    std::erase_if(globals, [name](const WaylandConnection::Global& g) { return g.name == name; });
}

const wl_registry_listener registryListener{onGlobal, onGlobalRemove};

} // namespace

// Reads and dispatches events when the socket is readable, and flushes before the event
// loop blocks, so a request made anywhere on the main thread leaves without a call of its own.
class WaylandConnection::Watcher : public QObject {
public:
    explicit Watcher(wl_display* display)
        : m_display(display), m_notifier(wl_display_get_fd(display), QSocketNotifier::Read) {
        QObject::connect(&m_notifier, &QSocketNotifier::activated, this, [this] { readEvents(); });
        if (auto* dispatcher = QAbstractEventDispatcher::instance())
            QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this,
                             [this] { beforeSleep(); });
    }

    bool alive() const { return m_alive; }

    void readEvents() {
        if (!m_alive)
            return;
        // A nonzero result means that events are already queued, and reading is not allowed until
        // they are dispatched. The read is then skipped and the dispatch below handles them.
        if (wl_display_prepare_read(m_display) == 0) {
            if (wl_display_read_events(m_display) < 0)
                return lost();
        }
        if (wl_display_dispatch_pending(m_display) < 0)
            return lost();
        beforeSleep();
    }

    void beforeSleep() {
        if (!m_alive)
            return;
        // A read elsewhere, such as in a round trip, may have queued events whose bytes have left
        // the socket. The notifier would not fire for those, so they are dispatched before the
        // loop blocks.
        if (wl_display_dispatch_pending(m_display) < 0)
            return lost();
        // EAGAIN means that the socket is full for now; the rest stays buffered for a later flush.
        if (wl_display_flush(m_display) < 0 && errno != EAGAIN)
            return lost();
    }

    // A closed socket keeps reporting itself readable, so the notifier is switched off to keep the
    // event loop from spinning.
    void lost() {
        m_alive = false;
        m_notifier.setEnabled(false);
    }

private:
    wl_display* m_display;
    QSocketNotifier m_notifier;
    bool m_alive = true;
};

std::unique_ptr<WaylandConnection> WaylandConnection::open(const char* displayName) {
    wl_display* display = wl_display_connect(displayName);
    if (!display)
        return nullptr;
    // From here on an early return disconnects through the destructor.
    std::unique_ptr<WaylandConnection> connection(new WaylandConnection(display));
    // The registry stays: globals that come and go (seats, outputs) keep the list current.
    connection->m_registry = wl_display_get_registry(display);
    // The listener keeps the address of m_globals, which holds because the connection lives on the
    // heap and cannot be copied.
    wl_registry_add_listener(connection->m_registry, &registryListener, &connection->m_globals);
    if (wl_display_roundtrip(display) < 0)
        return nullptr;
    // Needs the globals from the round trip above; without a seat among them m_seat stays null and
    // the connection still opens.
    connection->m_seat =
        static_cast<wl_seat*>(static_cast<void*>(connection->bind(wl_seat_interface, 1)));
    connection->m_watcher = std::make_unique<Watcher>(display);
    return connection;
}

std::vector<WaylandConnection::Global> WaylandConnection::probe(const char* displayName) {
    std::vector<Global> globals;
    wl_display* display = wl_display_connect(displayName);
    if (!display)
        return globals;
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registryListener, &globals);
    if (wl_display_roundtrip(display) < 0)
        globals.clear();
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return globals;
}

WaylandConnection::WaylandConnection(wl_display* display) : m_display(display) {}

WaylandConnection::~WaylandConnection() {
    // The watcher goes first, as its notifier watches the descriptor that the disconnect closes.
    // Proxies must also be destroyed before their display.
    m_watcher.reset();
    if (m_seat)
        wl_seat_destroy(m_seat);
    if (m_registry)
        wl_registry_destroy(m_registry);
    wl_display_disconnect(m_display);
}

wl_display* WaylandConnection::display() const { return m_display; }

const std::vector<WaylandConnection::Global>& WaylandConnection::globals() const {
    return m_globals;
}

wl_proxy* WaylandConnection::bind(const wl_interface& interface, std::uint32_t maxVersion) const {
    for (const Global& g : m_globals) {
        if (g.interface != interface.name)
            continue;
        // Asking for more than the compositor offers is a protocol error: 9 offered and 13 known
        // binds 9.
        const std::uint32_t version = std::min(g.version, maxVersion);
        return static_cast<wl_proxy*>(wl_registry_bind(m_registry, g.name, &interface, version));
    }
    return nullptr;
}

wl_seat* WaylandConnection::seat() const { return m_seat; }

bool WaylandConnection::alive() const {
    return (!m_watcher || m_watcher->alive()) && wl_display_get_error(m_display) == 0;
}

void WaylandConnection::flush() {
    if (m_watcher)
        m_watcher->beforeSleep();
}

bool WaylandConnection::roundtrip() {
    if (!alive())
        return false;
    // Listeners run inside this call, so callers must expect their own state to change before it
    // returns.
    if (wl_display_roundtrip(m_display) < 0) {
        if (m_watcher)
            m_watcher->lost();
        return false;
    }
    return true;
}

} // namespace pocket::wayland
