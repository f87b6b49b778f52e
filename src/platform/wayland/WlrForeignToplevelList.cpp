/*
 * Keeps a table of the compositor's toplevels up to date from Wayland events and answers queries
 * from it. The manager listener adds an entry for each new toplevel and attaches the handle
 * listener, whose callbacks store the app_id and collect the state until the done event makes it
 * count. Queries read only this table, so they are as fresh as the last dispatched events. When
 * the compositor ends the list, the manager becomes null, while known toplevels stay until their
 * own closed events.
 */
#include "platform/wayland/WlrForeignToplevelList.h"

#include "platform/wayland/WaylandConnection.h"

#include "wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"

#include <wayland-client.h>

#include <map>

namespace pocket::wayland {

namespace {

struct Toplevel {
    ListedWindow window;
    bool activated = false;
    // Kept after done, so a later batch without a state event, such as one that changes only the
    // app_id, leaves the focus as it was.
    bool pendingActivated = false;
};

} // namespace

// The listeners hold a raw pointer to this object, so it must stay at one address while its
// proxies live; the owner keeps it behind a unique_ptr for that.
class WlrForeignToplevelList::Impl {
public:
    Impl(WaylandConnection& connection, zwlr_foreign_toplevel_manager_v1* manager)
        : connection(connection), manager(manager) {
        // The listener has to be attached before the roundtrip, since libwayland discards events
        // for a proxy that has none.
        zwlr_foreign_toplevel_manager_v1_add_listener(manager, &managerListener, this);
        // The toplevels already open arrive now, the focused one among them.
        connection.roundtrip();
    }

    ~Impl() {
        for (auto& [proxy, toplevel] : toplevels)
            zwlr_foreign_toplevel_handle_v1_destroy(proxy);
        // Null when the finished event has already destroyed it.
        if (manager)
            zwlr_foreign_toplevel_manager_v1_destroy(manager);
        connection.flush();
    }

    static Impl& self(void* data) { return *static_cast<Impl*>(data); }

    static const zwlr_foreign_toplevel_manager_v1_listener managerListener;
    static const zwlr_foreign_toplevel_handle_v1_listener handleListener;

    WaylandConnection& connection;
    zwlr_foreign_toplevel_manager_v1* manager;
    std::map<zwlr_foreign_toplevel_handle_v1*, Toplevel> toplevels;
    // Either null or a key of toplevels: it is cleared before its entry is erased, so the at() in
    // active() finds it.
    zwlr_foreign_toplevel_handle_v1* active = nullptr;
    std::uint64_t lastHandle = 0;
};

const zwlr_foreign_toplevel_manager_v1_listener WlrForeignToplevelList::Impl::managerListener{
    [](void* data, zwlr_foreign_toplevel_manager_v1*, zwlr_foreign_toplevel_handle_v1* proxy) {
        Impl& d = self(data);
        // Handles count up from 1, so the default 0 never names a listed toplevel.
        d.toplevels[proxy].window.handle = ++d.lastHandle;
        zwlr_foreign_toplevel_handle_v1_add_listener(proxy, &handleListener, data);
    },
    [](void* data, zwlr_foreign_toplevel_manager_v1* manager) {
        Impl& d = self(data);
        zwlr_foreign_toplevel_manager_v1_destroy(manager);
        d.manager = nullptr;
    },
};

const zwlr_foreign_toplevel_handle_v1_listener WlrForeignToplevelList::Impl::handleListener{
    [](void*, zwlr_foreign_toplevel_handle_v1*, const char*) {}, // title: never used as a name
    [](void* data, zwlr_foreign_toplevel_handle_v1* proxy, const char* appId) {
        self(data).toplevels[proxy].window.appId = checkedAppId(appId);
    },
    [](void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {},
    [](void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {},
    [](void* data, zwlr_foreign_toplevel_handle_v1* proxy, wl_array* state) {
        // Each state event carries the complete set, so an array without the activated value, even
        // an empty one, means the focus is gone. The size is in bytes: 8 bytes hold two values.
        bool activated = false;
        const auto* values = static_cast<const std::uint32_t*>(state->data);
        for (std::size_t i = 0; i < state->size / sizeof(std::uint32_t); ++i)
            activated = activated || values[i] == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED;
        self(data).toplevels[proxy].pendingActivated = activated;
    },
    [](void* data, zwlr_foreign_toplevel_handle_v1* proxy) {
        // done: the batch of changes before it applies at once.
        Impl& d = self(data);
        Toplevel& toplevel = d.toplevels[proxy];
        // When the focus moves from A to B, the two done events may come in either order. If B's
        // comes first, active becomes B and A's leaves it alone; if A's comes first, active is
        // cleared and then set to B.
        toplevel.activated = toplevel.pendingActivated;
        if (toplevel.activated)
            d.active = proxy;
        else if (d.active == proxy)
            d.active = nullptr;
    },
    [](void* data, zwlr_foreign_toplevel_handle_v1* proxy) {
        Impl& d = self(data);
        if (d.active == proxy)
            d.active = nullptr;
        // The entry must go with its proxy: a later proxy may get the same address and would
        // otherwise inherit the old data.
        d.toplevels.erase(proxy);
        zwlr_foreign_toplevel_handle_v1_destroy(proxy);
    },
    [](void*, zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1*) {},
};

std::unique_ptr<WlrForeignToplevelList>
WlrForeignToplevelList::bind(WaylandConnection& connection) {
    auto* manager = static_cast<zwlr_foreign_toplevel_manager_v1*>(
        static_cast<void*>(connection.bind(zwlr_foreign_toplevel_manager_v1_interface, 3)));
    if (!manager)
        return nullptr;
    return std::unique_ptr<WlrForeignToplevelList>(
        new WlrForeignToplevelList(std::make_unique<Impl>(connection, manager)));
}

WlrForeignToplevelList::WlrForeignToplevelList(std::unique_ptr<Impl> impl)
    : m_impl(std::move(impl)) {}
WlrForeignToplevelList::~WlrForeignToplevelList() = default;

bool WlrForeignToplevelList::listening() const { return m_impl->manager != nullptr; }

std::optional<ListedWindow> WlrForeignToplevelList::active() const {
    if (!m_impl->active)
        return std::nullopt;
    return m_impl->toplevels.at(m_impl->active).window;
}

std::vector<ListedWindow> WlrForeignToplevelList::windows() const {
    std::vector<ListedWindow> listed;
    for (const auto& [proxy, toplevel] : m_impl->toplevels)
        listed.push_back(toplevel.window);
    return listed;
}

bool WlrForeignToplevelList::activate(std::uint64_t handle) {
    Impl& d = *m_impl;
    for (auto& [proxy, toplevel] : d.toplevels) {
        if (toplevel.window.handle != handle)
            continue;
        // The result tells whether the toplevel is listed, not whether it got the focus; without a
        // seat no request is sent.
        if (d.connection.seat()) {
            zwlr_foreign_toplevel_handle_v1_activate(proxy, d.connection.seat());
            // The request sits in the client's buffer until it is flushed.
            d.connection.flush();
        }
        return true;
    }
    return false;
}

} // namespace pocket::wayland
