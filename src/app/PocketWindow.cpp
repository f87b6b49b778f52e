#include "app/PocketWindow.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QStyle>

namespace pocket {

PocketWindow::PocketWindow(QWidget* content, Qt::WindowFlags flags) : QMainWindow(nullptr, flags) {
    setWindowTitle(QStringLiteral("存芥 · 剪贴板历史"));
    setMinimumSize(minimumWidth, minimumHeight);
    resize(width, height);
    setCentralWidget(content);
    center();
}

void PocketWindow::center() {
    QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(),
                                    screen->availableGeometry()));
}

void PocketWindow::closeEvent(QCloseEvent* event) {
    event->ignore();
    hide();
}

} // namespace pocket
