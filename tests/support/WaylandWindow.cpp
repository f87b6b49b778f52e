// pocket_wayland_window: a plain Wayland toplevel for tests, with a chosen app_id.
//
//   pocket_wayland_window APP_ID [TITLE]
//
// Prints "active" and "inactive" as the compositor gives and takes its keyboard focus.
// Exits on SIGTERM.
#include <QGuiApplication>
#include <QRasterWindow>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: pocket_wayland_window APP_ID [TITLE]\n");
        return 64;
    }
    qputenv("QT_QPA_PLATFORM", "wayland");
    QGuiApplication::setDesktopFileName(QString::fromUtf8(argv[1]));
    QGuiApplication application(argc, argv);
    QRasterWindow window;
    window.setTitle(QString::fromUtf8(argc > 2 ? argv[2] : "pocket test window"));
    window.resize(320, 200);
    QObject::connect(&window, &QWindow::activeChanged, [&window] {
        std::printf("%s\n", window.isActive() ? "active" : "inactive");
        std::fflush(stdout);
    });
    window.show();
    return application.exec();
}
