#include "app/PocketWindow.h"

#include "ui/PocketView.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QMenuBar>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>

namespace pocket {

PocketWindow::PocketWindow(QWidget* content, Qt::WindowFlags flags) : QMainWindow(nullptr, flags) {
    setWindowTitle(QStringLiteral("存芥 · 剪贴板历史"));
    // The content keeps its minimum (the view's, larger with the settings panel and the error
    // bar shown) inside a scroll area: a smaller window scrolls instead of crushing controls.
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setWidget(content);
    setCentralWidget(scroll);
    fitContent();
}

std::pair<QSize, QSize> PocketWindow::fitted(QSize wanted, QSize minimum, QSize available,
                                             QSize frame) {
    const QSize room = (available - frame).expandedTo(QSize(1, 1));
    return {wanted.boundedTo(room), minimum.boundedTo(room)};
}

void PocketWindow::fitContent() {
    const int bar = menuWidget() ? menuWidget()->sizeHint().height() : 0;
    const QSize wanted(width, height + bar);
    const QSize minimum(PocketView::minimumWidth, PocketView::minimumHeight + bar);
    QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen) {
        setMinimumSize(minimum);
        resize(wanted);
        return;
    }
    // Before the first show the frame is unknown: leave room for a usual title bar.
    const QSize frame = isVisible() ? frameGeometry().size() - geometry().size() : QSize(8, 32);
    const auto [size, least] = fitted(wanted, minimum, screen->availableGeometry().size(), frame);
    setMinimumSize(least);
    resize(size);
    center();
}

void PocketWindow::center() {
    QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    setGeometry(
        QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(), screen->availableGeometry()));
}

void PocketWindow::closeEvent(QCloseEvent* event) {
    event->ignore();
    hide();
}

} // namespace pocket
