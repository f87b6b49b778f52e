#pragma once

#include <QMainWindow>

#include <utility>

namespace pocket {

// The history window: created once, never closed; its close button only hides it.
class PocketWindow : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int width = 980;
    static constexpr int height = 680;

    explicit PocketWindow(QWidget* content, Qt::WindowFlags flags = {});

    // Sizes the window so that its content (below the menu bar, when there is one) is
    // width × height, never smaller than the view's minimum, and centres it; on a screen whose
    // available area is smaller (a high scale factor), both sizes shrink to that area and
    // the content scrolls rather than being crushed.
    void fitContent();
    // `wanted` and `minimum` (window sizes) bounded by `available` less the window frame.
    static std::pair<QSize, QSize> fitted(QSize wanted, QSize minimum, QSize available,
                                          QSize frame);
    // Places the window in the middle of its screen's available area.
    void center();

protected:
    void closeEvent(QCloseEvent* event) override;
};

} // namespace pocket
