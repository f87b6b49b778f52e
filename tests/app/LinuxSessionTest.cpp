#include "app/LinuxBackends.h"

#include <QTemporaryDir>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <sstream>

namespace pocket {
namespace {

// Sets the session's variables for one test and puts the old values back.
class SessionEnvironment {
public:
    SessionEnvironment(const char* wayland, const char* display) {
        for (const char* name : {"WAYLAND_DISPLAY", "DISPLAY", "XDG_RUNTIME_DIR"})
            m_saved.emplace_back(name, qgetenv(name));
        qputenv("XDG_RUNTIME_DIR", m_runtime.path().toUtf8());
        set("WAYLAND_DISPLAY", wayland);
        set("DISPLAY", display);
    }
    ~SessionEnvironment() {
        for (const auto& [name, value] : m_saved)
            set(name, value.isNull() ? nullptr : value.constData());
    }

private:
    static void set(const char* name, const char* value) {
        if (value)
            qputenv(name, value);
        else
            qunsetenv(name);
    }
    QTemporaryDir m_runtime;
    std::vector<std::pair<const char*, QByteArray>> m_saved;
};

TEST(LinuxSession, FallsFromWaylandToAnXDisplayToNothingReadable) {
    struct Case {
        const char* wayland;
        const char* display;
        LinuxSession expected;
    };
    const Case cases[] = {
        {nullptr, nullptr, LinuxSession::unreadable},
        // A Wayland session whose compositor offers no data-control (or is gone).
        {"wayland-absent", nullptr, LinuxSession::unreadable},
        {"wayland-absent", ":4711", LinuxSession::x11},
        {nullptr, ":4711", LinuxSession::x11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.wayland ? c.wayland : "-") + " " + (c.display ? c.display : "-"));
        SessionEnvironment environment(c.wayland, c.display);
        EXPECT_EQ(LinuxBackends::chooseSession(), c.expected);
    }
}

TEST(LinuxSession, AnUnreadableSessionDeniesTheClipboardAndHasNoShortcutOrFrontmostApplication) {
    SessionEnvironment environment(nullptr, nullptr);
    LinuxBackends backends(LinuxSession::unreadable);
    std::ostringstream errors;
    const PocketServices services = backends.services(errors);
    EXPECT_TRUE(services.pasteboard.get().accessAlwaysDenied());
    EXPECT_FALSE(services.workspace.get().identifiesFrontmost());
    EXPECT_EQ(backends.shortcut().registerShortcut([] {}), GlobalShortcut::Registration::unsupported);
}

} // namespace
} // namespace pocket
