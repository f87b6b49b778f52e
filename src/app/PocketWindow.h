#pragma once

#include <QMainWindow>

namespace pocket {

// The history window: created once, never closed; its close button only hides it.
class PocketWindow : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int width = 980;
    static constexpr int height = 680;

    explicit PocketWindow(QWidget* content, Qt::WindowFlags flags = {});

    // Sizes the window so that its content (below the menu bar, when there is one) is
    // width × height, never smaller than the view's minimum, and centres it.
    void fitContent();
    // Places the window in the middle of its screen's available area.
    void center();

protected:
    void closeEvent(QCloseEvent* event) override;
};

} // namespace pocket
