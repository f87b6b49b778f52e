/*
 * Keeps a live table of the desktop's windows from the events KWin sends, and answers which one is
 * in front. Binding the manager global leads to an Impl whose listeners fill a map keyed by window
 * proxy: a window is tracked when announced, updated by its own events and forgotten when
 * unmapped. Queries read that map without talking to the compositor, so they are as fresh as the
 * last dispatched events. Windows are passed over until their initial state has arrived.
 */
#include "platform/wayland/PlasmaWindowList.h"

#include "platform/wayland/WaylandConnection.h"

#include "plasma-window-management-client-protocol.h"

#include <wayland-client.h>

#include <algorithm>
#include <map>

namespace pocket::wayland {

namespace {

// Version 4 brings initial_state and the destructor; 13 names windows by uuid, and from
// then on KWin announces them only that way.
constexpr std::uint32_t leastVersion = 4;
constexpr std::uint32_t uuidVersion = 13;

// What is known of one window so far. The fields fill in one event at a time, so an entry may be
// half complete until ready is set.
struct PlasmaWindow {
    ListedWindow window;
    bool ready = false; // initial_state seen: app_id and state are in
    bool active = false;
    // When it last became active: while focus moves, the old window may still report
    // "active" for a moment, and the newer one is in front.
    std::uint64_t activeSince = 0;
};

} // namespace

class PlasmaWindowList::Impl {
public:
    Impl(WaylandConnection& connection, org_kde_plasma_window_management* manager)
        : connection(connection), manager(manager),
          version(org_kde_plasma_window_management_get_version(manager)) {
        // The listener must be in place before the round trips, because libwayland drops events
        // for a proxy that has none.
        org_kde_plasma_window_management_add_listener(manager, &managerListener, this);
        // The first round trip announces the windows already open, the second their state.
        connection.roundtrip();
        connection.roundtrip();
    }

    ~Impl() {
        // Window proxies go before the manager they came from, and the flush sends these requests
        // while the connection is still there. The connection is only referenced, so it must
        // outlive this object.
        for (auto& [proxy, window] : windows)
            org_kde_plasma_window_destroy(proxy);
        org_kde_plasma_window_management_destroy(manager);
        connection.flush();
    }

    static Impl& self(void* data) { return *static_cast<Impl*>(data); }

    void track(org_kde_plasma_window* proxy) {
        // Indexing creates the entry. Handles count up from 1 and are not reused, so a handle kept
        // after its window closed matches no later window, even if a new proxy gets the same
        // address.
        ListedWindow& window = windows[proxy].window;
        window.handle = ++lastHandle;
        window.classFolded = true;
        // Attached in the same event that created the proxy, before any of the window's own events
        // can be dispatched.
        org_kde_plasma_window_add_listener(proxy, &windowListener, this);
    }

    void forget(org_kde_plasma_window* proxy) {
        windows.erase(proxy);
        org_kde_plasma_window_destroy(proxy);
    }

    static const org_kde_plasma_window_management_listener managerListener;
    static const org_kde_plasma_window_listener windowListener;

    WaylandConnection& connection;
    org_kde_plasma_window_management* manager;
    std::uint32_t version;
    std::map<org_kde_plasma_window*, PlasmaWindow> windows;
    std::uint64_t lastHandle = 0;
    std::uint64_t activations = 0;
};

const org_kde_plasma_window_management_listener PlasmaWindowList::Impl::managerListener{
    [](void*, org_kde_plasma_window_management*, std::uint32_t) {}, // show_desktop_changed
    [](void* data, org_kde_plasma_window_management* manager, std::uint32_t id) {
        Impl& d = self(data);
        // At version 12 the window is tracked here by its number; at 13 this event is ignored and
        // the uuid event below does it, so one window cannot get two entries.
        if (d.version < uuidVersion)
            d.track(org_kde_plasma_window_management_get_window(manager, id));
    },
    [](void*, org_kde_plasma_window_management*, wl_array*) {},   // stacking_order_changed
    [](void*, org_kde_plasma_window_management*, const char*) {}, // stacking_order_uuid_changed
    [](void* data, org_kde_plasma_window_management* manager, std::uint32_t, const char* uuid) {
        self(data).track(org_kde_plasma_window_management_get_window_by_uuid(manager, uuid));
    },
};

const org_kde_plasma_window_listener PlasmaWindowList::Impl::windowListener{
    [](void*, org_kde_plasma_window*, const char*) {}, // title: never used as a name
    [](void* data, org_kde_plasma_window* proxy, const char* appId) {
        self(data).windows[proxy].window.appId = checkedAppId(appId);
    },
    [](void* data, org_kde_plasma_window* proxy, std::uint32_t flags) {
        Impl& d = self(data);
        PlasmaWindow& window = d.windows[proxy];
        const bool active = (flags & ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_ACTIVE) != 0;
        // Only the step from inactive to active takes a new number. If A became active as 1 and B
        // as 2, a repeated "active" from A leaves it at 1, and B stays in front.
        if (active && !window.active)
            window.activeSince = ++d.activations;
        window.active = active;
    },
    [](void*, org_kde_plasma_window*, std::int32_t) {}, // virtual_desktop_changed
    [](void*, org_kde_plasma_window*, const char*) {},  // themed_icon_name_changed
    [](void* data, org_kde_plasma_window* proxy) { self(data).forget(proxy); }, // unmapped
    [](void* data, org_kde_plasma_window* proxy) { self(data).windows[proxy].ready = true; },
    [](void*, org_kde_plasma_window*, org_kde_plasma_window*) {}, // parent_window
    [](void*, org_kde_plasma_window*, std::int32_t, std::int32_t, std::uint32_t, std::uint32_t) {
    },                                    // geometry
    [](void*, org_kde_plasma_window*) {}, // icon_changed
    [](void* data, org_kde_plasma_window* proxy, std::uint32_t pid) {
        self(data).windows[proxy].window.pid = static_cast<pid_t>(pid);
    },
    [](void*, org_kde_plasma_window*, const char*) {},              // virtual_desktop_entered
    [](void*, org_kde_plasma_window*, const char*) {},              // virtual_desktop_left
    [](void*, org_kde_plasma_window*, const char*, const char*) {}, // application_menu
    [](void*, org_kde_plasma_window*, const char*) {},              // activity_entered
    [](void*, org_kde_plasma_window*, const char*) {},              // activity_left
    [](void*, org_kde_plasma_window*, const char*) {},              // resource_name_changed
};

std::unique_ptr<PlasmaWindowList> PlasmaWindowList::bind(WaylandConnection& connection) {
    // Runs on the globals already collected by the connection. A missing interface and one older
    // than version 4 both end in nullptr, before anything is bound.
    const auto offered = std::find_if(
        connection.globals().begin(), connection.globals().end(), [](const auto& global) {
            return global.interface == org_kde_plasma_window_management_interface.name;
        });
    if (offered == connection.globals().end() || offered->version < leastVersion)
        return nullptr;
    // The connection lowers 13 to the offered version if that is smaller, and Impl reads the
    // result back to choose between numbers and uuids. The cast goes through void* because the
    // generated proxy types are opaque structs unrelated to wl_proxy in C++.
    auto* manager = static_cast<org_kde_plasma_window_management*>(static_cast<void*>(
        connection.bind(org_kde_plasma_window_management_interface, uuidVersion)));
    if (!manager)
        return nullptr;
    return std::unique_ptr<PlasmaWindowList>(
        new PlasmaWindowList(std::make_unique<Impl>(connection, manager)));
}

PlasmaWindowList::PlasmaWindowList(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
PlasmaWindowList::~PlasmaWindowList() = default;

// An object exists only after bind got its manager, so there is no state in which it is not set
// up.
bool PlasmaWindowList::listening() const { return true; }

std::optional<ListedWindow> PlasmaWindowList::active() const {
    const PlasmaWindow* front = nullptr;
    // Several windows can hold "active" at once while focus moves; the highest activeSince wins.
    // With none ready and active the answer is empty.
    for (const auto& [proxy, window] : m_impl->windows)
        if (window.ready && window.active && (!front || window.activeSince > front->activeSince))
            front = &window;
    if (!front)
        return std::nullopt;
    return front->window;
}

std::vector<ListedWindow> PlasmaWindowList::windows() const {
    std::vector<ListedWindow> listed;
    // The order is that of the map's proxy addresses, so it says nothing about stacking or age.
    for (const auto& [proxy, window] : m_impl->windows)
        if (window.ready)
            listed.push_back(window.window);
    return listed;
}

bool PlasmaWindowList::activate(std::uint64_t handle) {
    for (auto& [proxy, window] : m_impl->windows) {
        if (!window.ready || window.window.handle != handle)
            continue;
        // The first argument is the mask of bits to change and the second their values, so other
        // states of the window stay as they are. True means that the request was sent, not that
        // the compositor has moved the focus; that shows up later as a state event.
        org_kde_plasma_window_set_state(proxy, ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_ACTIVE,
                                        ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_ACTIVE);
        m_impl->connection.flush();
        return true;
    }
    return false;
}

} // namespace pocket::wayland
