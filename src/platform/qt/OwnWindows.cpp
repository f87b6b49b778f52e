#include "platform/qt/OwnWindows.h"

#include <QApplication>
#include <QWidget>

namespace pocket {

void hideOwnWindows() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        // On X11 the tray icon is a top-level widget embedded into the panel: it stays.
        if (!widget->isVisible() ||
            qstrcmp(widget->metaObject()->className(), "QSystemTrayIconSys") == 0)
            continue;
        widget->hide();
    }
}

} // namespace pocket
