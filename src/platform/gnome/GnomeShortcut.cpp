#include "platform/gnome/GnomeShortcut.h"

#include "platform/gnome/GnomeShellBridge.h"

namespace pocket::gnome {

GnomeShortcut::GnomeShortcut(GnomeShellBridge& bridge) : m_bridge(bridge) {}

GnomeShortcut::~GnomeShortcut() { release(); }

GlobalShortcut::Registration GnomeShortcut::registerShortcut(std::function<void()> pressed) {
    const auto answer = m_bridge.bindKey();
    if (!answer)
        return Registration::unsupported;
    if (*answer != "registered")
        return Registration::occupied;
    m_registered = true;
    // The signal arrives from the event loop already; the queued connection keeps `pressed`
    // out of whatever slot emitted it.
    m_connection = QObject::connect(&m_bridge, &GnomeShellBridge::keyPressed, &m_bridge,
                                    std::move(pressed), Qt::QueuedConnection);
    return Registration::registered;
}

void GnomeShortcut::release() {
    QObject::disconnect(m_connection);
    if (m_registered)
        m_bridge.unbindKey();
    m_registered = false;
}

} // namespace pocket::gnome
