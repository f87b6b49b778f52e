/*
 * Answers which application has the focus, and moves the focus, through one compositor window list
 * chosen at construction. A query takes the list's active window, and describe() turns its app_id
 * into an identifier and a display name with the help of the installed desktop entries. The list
 * pointer stays null where neither protocol could be bound, so each method that uses it checks it
 * first. The handle stored in a RunningApplication is the list's own number and must go back to
 * that same list.
 */
#include "platform/wayland/WaylandWorkspace.h"

#include "config/PocketConfig.h"
#include "platform/linux/DesktopEntries.h"
#include "platform/qt/OwnWindows.h"
#include "platform/wayland/PlasmaWindowList.h"
#include "platform/wayland/WaylandConnection.h"
#include "platform/wayland/WlrForeignToplevelList.h"

#include <QGuiApplication>

#include <unistd.h>

namespace pocket {

namespace {

using wayland::ListedWindow;

// This program's own toplevel: its app_id is the desktop-file ID Qt sends on Wayland; under
// XWayland the compositor reports Qt's WM_CLASS class there, the application name.
bool isOwn(const ListedWindow& window) {
    // A pid of 0, meaning the protocol did not tell it, cannot equal getpid(), so the app_id then
    // decides.
    if (window.pid == getpid() || window.appId == config::appIdentifier)
        return true;
    return QGuiApplication::platformName() == QLatin1String("xcb") &&
           QString::fromStdString(window.appId) == QGuiApplication::applicationName();
}

// wlroots compositors list their toplevels through foreign-toplevel management, KWin through
// its own window management where the installed desktop entry grants it.
std::unique_ptr<wayland::WindowList> bindWindowList(wayland::WaylandConnection& connection) {
    if (auto list = wayland::WlrForeignToplevelList::bind(connection))
        return list;
    return wayland::PlasmaWindowList::bind(connection);
}

} // namespace

class WaylandWorkspace::Impl {
public:
    explicit Impl(wayland::WaylandConnection& connection) : list(bindWindowList(connection)) {}

    RunningApplication describe(const ListedWindow& window) {
        RunningApplication application;
        application.handle = window.handle;
        const std::string& appId = window.appId;
        // Without an app_id a foreign window keeps only its handle: it can still be activated but
        // has no identity.
        if (appId.empty() && !isOwn(window))
            return application;
        const x11::DesktopEntries::Entry* entry = nullptr;
        // An exact desktop-file ID wins over a window-class match, and the folded lookup runs only
        // when the list lower-cased the class itself. If nothing matches, entry stays null and the
        // raw app_id is the identifier.
        if (isOwn(window)) {
            application.bundleIdentifier = config::appIdentifier;
            entry = entries.byId(config::appIdentifier);
        } else if ((entry = entries.byId(appId))) {
            application.bundleIdentifier = entry->id;
        } else if ((entry = entries.byWindowClass(appId, appId)) ||
                   (window.classFolded && (entry = entries.byFoldedWindowClass(appId)))) {
            application.bundleIdentifier = entry->id;
        } else {
            application.bundleIdentifier = appId;
        }
        // The app_id can be empty here only for this program's own window, whose identifier was
        // set above, so the dereference holds.
        if (entry && entry->name)
            application.localizedName = *entry->name;
        else
            application.localizedName = appId.empty() ? *application.bundleIdentifier : appId;
        return application;
    }

    std::unique_ptr<wayland::WindowList> list;
    x11::DesktopEntries entries;
};

WaylandWorkspace::WaylandWorkspace(wayland::WaylandConnection& connection)
    : m_impl(std::make_unique<Impl>(connection)) {}
WaylandWorkspace::~WaylandWorkspace() = default;

std::optional<RunningApplication> WaylandWorkspace::frontmostApplication() {
    if (!m_impl->list)
        return std::nullopt;
    const auto active = m_impl->list->active();
    if (!active)
        return std::nullopt;
    return m_impl->describe(*active);
}

void WaylandWorkspace::activate(const RunningApplication& application) {
    // The list answers false for a window that has closed since; that result is dropped here.
    if (m_impl->list)
        m_impl->list->activate(application.handle);
}

bool WaylandWorkspace::activateOwnApplication() {
    if (!m_impl->list)
        return false;
    for (const ListedWindow& window : m_impl->list->windows())
        if (isOwn(window))
            return m_impl->list->activate(window.handle);
    return false;
}

void WaylandWorkspace::hideOwnApplication() { hideOwnWindows(); }

std::optional<std::string> WaylandWorkspace::ownBundleIdentifier() const {
    return std::string(config::appIdentifier);
}

bool WaylandWorkspace::identifiesFrontmost() const {
    // The list object outlives the compositor's last update, so having one is not enough.
    return m_impl->list && m_impl->list->listening();
}

} // namespace pocket
