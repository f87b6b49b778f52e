/*
 * Turns the windows reported by the shell bridge into applications with an ID and a name, and
 * passes activation requests back to it. frontmostApplication() picks the window and
 * applicationOf() identifies it, using the installed desktop entries where the shell's own details
 * fall short. The window handle is carried along in the result, so activate() can later name the
 * same window.
 */
#include "platform/gnome/GnomeWorkspace.h"

#include "config/PocketConfig.h"

#include <QApplication>
#include <QWidget>

#include <unistd.h>

namespace pocket::gnome {

GnomeWorkspace::GnomeWorkspace(GnomeShellBridge& bridge) : m_bridge(bridge) {}

GnomeWorkspace::GnomeWorkspace(GnomeShellBridge& bridge, x11::DesktopEntries entries)
    : m_bridge(bridge), m_entries(std::move(entries)) {}

RunningApplication GnomeWorkspace::applicationOf(const ShellWindow& window) {
    RunningApplication application;
    application.handle = window.handle;
    // Qt sets no application ID on its Wayland windows beyond the desktop-file name.
    const std::string own = window.pid == ::getpid() ? std::string(config::appIdentifier) : "";
    const x11::DesktopEntries::Entry* entry = nullptr;
    // The first ID that is not empty wins, and the search stops there even when no desktop entry
    // is found for it. For a window with only gtkApplicationId and appId set, gtkApplicationId is
    // used.
    for (const std::string* id :
         {&own, &window.sandboxedAppId, &window.gtkApplicationId, &window.appId}) {
        if (id->empty())
            continue;
        application.bundleIdentifier = *id;
        entry = m_entries.byId(*id);
        break;
    }
    // Reached only when no ID was known. Without a matching entry, the raw class serves as the ID.
    if (!application.bundleIdentifier && !window.wmClass.empty()) {
        entry = m_entries.byWindowClass(window.wmClassInstance, window.wmClass);
        application.bundleIdentifier = entry ? entry->id : window.wmClass;
    }
    if (!window.appName.empty())
        application.localizedName = window.appName;
    else if (entry && entry->name)
        application.localizedName = entry->name;
    else if (!window.wmClass.empty())
        application.localizedName = window.wmClass;
    return application;
}

std::optional<RunningApplication> GnomeWorkspace::frontmostApplication() {
    auto [focused, previous] = m_bridge.focus();
    // If nothing was focused before the helper window, `previous` is empty and the answer is no
    // application.
    if (focused && focused->transient)
        focused = previous;
    if (!focused)
        return std::nullopt;
    return applicationOf(*focused);
}

void GnomeWorkspace::activate(const RunningApplication& application) {
    // Zero marks an application that carries no window, so there is nothing to ask the shell for.
    if (application.handle != 0)
        m_bridge.activate(application.handle);
}

void GnomeWorkspace::hideOwnApplication() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->isVisible())
            widget->hide();
}

bool GnomeWorkspace::activateOwnApplication() { return m_bridge.activateCaller(); }

std::optional<std::string> GnomeWorkspace::ownBundleIdentifier() const {
    return std::string(config::appIdentifier);
}

} // namespace pocket::gnome
