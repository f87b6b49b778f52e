#pragma once

#include "model/GlobalShortcut.h"

#include <QObject>
#include <QString>

namespace pocket {

// Ctrl+Alt+V through KDE's global-shortcut service (kglobalaccel, on the session bus; inside
// kwin_wayland on Plasma): the action is registered for this program's component, the key
// asked for it, and the service's answer tells whether it was given (another program's
// claim leaves it empty: occupied). Presses arrive as the component's globalShortcutPressed
// signal. Main thread only.
class KdeGlobalShortcut final : public QObject, public GlobalShortcut {
    Q_OBJECT
public:
    // True when the service answers on the session bus.
    static bool available();

    KdeGlobalShortcut();
    ~KdeGlobalShortcut() override;

    Registration registerShortcut(std::function<void()> pressed) override;
    void release() override;

private slots:
    void onPressed(const QString& component, const QString& action, qlonglong timestamp);

private:
    std::function<void()> m_pressed;
    QString m_componentPath;
    bool m_registered = false;
};

} // namespace pocket
