// pocket_window_list_probe: what the Wayland backend learns about windows when run as this
// program, which no installed desktop entry names.
//
// Prints "window management offered: yes|no" and "identifies frontmost: yes|no".
#include "platform/wayland/WaylandConnection.h"
#include "platform/wayland/WaylandWorkspace.h"

#include <QGuiApplication>

#include <algorithm>
#include <cstdio>

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    auto connection = pocket::wayland::WaylandConnection::open();
    if (!connection) {
        std::fprintf(stderr, "pocket_window_list_probe: no Wayland compositor\n");
        return 69;
    }
    const auto& globals = connection->globals();
    const bool offered = std::any_of(globals.begin(), globals.end(), [](const auto& global) {
        return global.interface == "org_kde_plasma_window_management";
    });
    pocket::WaylandWorkspace workspace(*connection);
    std::printf("window management offered: %s\nidentifies frontmost: %s\n", offered ? "yes" : "no",
                workspace.identifiesFrontmost() ? "yes" : "no");
    return 0;
}
