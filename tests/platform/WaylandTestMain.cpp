// Entry point of the tests that need a real Wayland compositor. The backends hold a
// connection of their own, so Qt's own platform does not matter here.
#include <QGuiApplication>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (!std::getenv("WAYLAND_DISPLAY")) {
        std::fprintf(stderr, "these tests need a Wayland compositor: run them under "
                             "tests/support/sway-session.sh\n");
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
