/*
 * Checks whether the session names GNOME, and builds the desktop services only once the shell
 * extension has answered.
 */
#include "platform/gnome/GnomeDesktop.h"

#include <QByteArrayList>
#include <QtGlobal>

namespace pocket::gnome {

bool GnomeDesktop::isGnome() {
    // A colon-separated list, e.g. "ubuntu:GNOME".
    for (const QByteArray& name : qgetenv("XDG_CURRENT_DESKTOP").split(':'))
        if (name == "GNOME")
            return true;
    return false;
}

std::unique_ptr<GnomeDesktop> GnomeDesktop::connect() {
    {
        // The probe is destroyed before GnomeDesktop builds its own bridge.
        GnomeShellBridge probe;
        if (!probe.version())
            return nullptr;
    }
    return std::make_unique<GnomeDesktop>();
}

} // namespace pocket::gnome
