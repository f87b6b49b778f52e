#include "platform/wayland/WaylandWorkspace.h"

#include "config/PocketConfig.h"
#include "platform/linux/DesktopEntries.h"
#include "platform/qt/OwnWindows.h"
#include "platform/wayland/WaylandConnection.h"

#include "wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"

#include <QByteArrayView>
#include <QGuiApplication>

#include <wayland-client.h>

#include <map>

namespace pocket {

namespace {

constexpr std::size_t maximumIdentifierBytes = 1024;

// This program's own toplevel: its app_id is the desktop-file ID Qt sends on Wayland; under
// XWayland the compositor reports Qt's WM_CLASS class there, the application name.
bool isOwn(const std::string& appId) {
    if (appId == config::appIdentifier)
        return true;
    return QGuiApplication::platformName() == QLatin1String("xcb") &&
           QString::fromStdString(appId) == QGuiApplication::applicationName();
}

struct Toplevel {
    std::uint64_t handle = 0;
    std::string appId;
    bool activated = false;
    bool pendingActivated = false;
};

} // namespace

class WaylandWorkspace::Impl {
public:
    explicit Impl(wayland::WaylandConnection& connection) : connection(connection) {
        manager = static_cast<zwlr_foreign_toplevel_manager_v1*>(
            static_cast<void*>(connection.bind(zwlr_foreign_toplevel_manager_v1_interface, 3)));
        if (!manager)
            return;
        zwlr_foreign_toplevel_manager_v1_add_listener(manager, &managerListener, this);
        // The toplevels already open arrive now, the focused one among them.
        connection.roundtrip();
    }

    ~Impl() {
        for (auto& [proxy, toplevel] : toplevels)
            zwlr_foreign_toplevel_handle_v1_destroy(proxy);
        if (manager)
            zwlr_foreign_toplevel_manager_v1_destroy(manager);
        connection.flush();
    }

    static Impl& self(void* data) { return *static_cast<Impl*>(data); }

    static const zwlr_foreign_toplevel_manager_v1_listener managerListener;
    static const zwlr_foreign_toplevel_handle_v1_listener handleListener;

    zwlr_foreign_toplevel_handle_v1* find(std::uint64_t handle) {
        for (auto& [proxy, toplevel] : toplevels)
            if (toplevel.handle == handle)
                return proxy;
        return nullptr;
    }

    std::optional<RunningApplication> describe(const Toplevel& toplevel) {
        RunningApplication application;
        application.handle = toplevel.handle;
        const std::string& appId = toplevel.appId;
        if (appId.empty())
            return application;
        const x11::DesktopEntries::Entry* entry = nullptr;
        if (isOwn(appId)) {
            application.bundleIdentifier = config::appIdentifier;
            entry = entries.byId(config::appIdentifier);
        } else if ((entry = entries.byId(appId))) {
            application.bundleIdentifier = entry->id;
        } else if ((entry = entries.byWindowClass(appId, appId))) {
            application.bundleIdentifier = entry->id;
        } else {
            application.bundleIdentifier = appId;
        }
        application.localizedName = entry && entry->name ? *entry->name : appId;
        return application;
    }

    void activate(zwlr_foreign_toplevel_handle_v1* proxy) {
        if (!connection.seat())
            return;
        zwlr_foreign_toplevel_handle_v1_activate(proxy, connection.seat());
        connection.flush();
    }

    wayland::WaylandConnection& connection;
    zwlr_foreign_toplevel_manager_v1* manager = nullptr;
    std::map<zwlr_foreign_toplevel_handle_v1*, Toplevel> toplevels;
    zwlr_foreign_toplevel_handle_v1* active = nullptr;
    std::uint64_t lastHandle = 0;
    x11::DesktopEntries entries;
};

const zwlr_foreign_toplevel_manager_v1_listener WaylandWorkspace::Impl::managerListener{
    [](void* data, zwlr_foreign_toplevel_manager_v1*, zwlr_foreign_toplevel_handle_v1* proxy) {
        Impl& d = self(data);
        d.toplevels[proxy].handle = ++d.lastHandle;
        zwlr_foreign_toplevel_handle_v1_add_listener(proxy, &handleListener, data);
    },
    [](void* data, zwlr_foreign_toplevel_manager_v1* manager) {
        Impl& d = self(data);
        zwlr_foreign_toplevel_manager_v1_destroy(manager);
        d.manager = nullptr;
    },
};

const zwlr_foreign_toplevel_handle_v1_listener WaylandWorkspace::Impl::handleListener{
    [](void*, zwlr_foreign_toplevel_handle_v1*, const char*) {}, // title: never used as a name
    [](void* data, zwlr_foreign_toplevel_handle_v1* proxy, const char* appId) {
        Impl& d = self(data);
        std::string id(appId);
        if (id.size() > maximumIdentifierBytes ||
            !QByteArrayView(id.data(), static_cast<qsizetype>(id.size())).isValidUtf8())
            id.clear();
        d.toplevels[proxy].appId = std::move(id);
    },
    [](void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {},
    [](void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {},
    [](void* data, zwlr_foreign_toplevel_handle_v1* proxy, wl_array* state) {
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
        d.toplevels.erase(proxy);
        zwlr_foreign_toplevel_handle_v1_destroy(proxy);
    },
    [](void*, zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1*) {},
};

WaylandWorkspace::WaylandWorkspace(wayland::WaylandConnection& connection)
    : m_impl(std::make_unique<Impl>(connection)) {}
WaylandWorkspace::~WaylandWorkspace() = default;

std::optional<RunningApplication> WaylandWorkspace::frontmostApplication() {
    Impl& d = *m_impl;
    if (!d.active)
        return std::nullopt;
    return d.describe(d.toplevels[d.active]);
}

void WaylandWorkspace::activate(const RunningApplication& application) {
    Impl& d = *m_impl;
    if (auto* proxy = d.find(application.handle))
        d.activate(proxy);
}

bool WaylandWorkspace::activateOwnApplication() {
    Impl& d = *m_impl;
    for (auto& [proxy, toplevel] : d.toplevels) {
        if (isOwn(toplevel.appId)) {
            d.activate(proxy);
            return true;
        }
    }
    return false;
}

void WaylandWorkspace::hideOwnApplication() { hideOwnWindows(); }

std::optional<std::string> WaylandWorkspace::ownBundleIdentifier() const {
    return std::string(config::appIdentifier);
}

bool WaylandWorkspace::identifiesFrontmost() const { return m_impl->manager != nullptr; }

} // namespace pocket
