#include "app/PocketWindow.h"

#include "ui/PocketView.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QMenuBar>
#include <QScreen>
#include <QStyle>

namespace pocket {

PocketWindow::PocketWindow(QWidget* content, Qt::WindowFlags flags) : QMainWindow(nullptr, flags) {
    setWindowTitle(QStringLiteral("存芥 · 剪贴板历史"));
    // The sizes are the content's: the window's own minimum follows from it and the menu bar.
    content->setMinimumSize(PocketView::minimumWidth, PocketView::minimumHeight);
    setCentralWidget(content);
    fitContent();
}

void PocketWindow::fitContent() {
    const int bar = menuWidget() ? menuWidget()->sizeHint().height() : 0;
    resize(width, height + bar);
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
