#pragma once

#include "model/GlobalShortcut.h"

#include <QMetaObject>

namespace pocket::gnome {

class GnomeShellBridge;

// Ctrl+Alt+V bound inside GNOME Shell by the Pocketwell extension. The shell refuses it when
// one of its own bindings holds the combination (occupied); a bridge that does not answer
// offers no way at all (unsupported). Main thread only.
class GnomeShortcut final : public GlobalShortcut {
public:
    explicit GnomeShortcut(GnomeShellBridge& bridge);
    ~GnomeShortcut() override;

    Registration registerShortcut(std::function<void()> pressed) override;
    void release() override;

private:
    GnomeShellBridge& m_bridge;
    QMetaObject::Connection m_connection;
    bool m_registered = false;
};

} // namespace pocket::gnome
