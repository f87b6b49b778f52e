/*
 * Checks which LinuxSession is chosen from the environment and what the backends built for a
 * session report. The choice depends on process-wide variables, so a SessionEnvironment is put in
 * place before the backends are built and outlives them. The GNOME and Wayland tests also point
 * the session bus at a path that does not exist, which keeps a real desktop from answering. Since
 * the environment is shared, these tests must not run at the same time within one process.
 */
#include "app/LinuxBackends.h"

#include "ExtDataControlCompositor.h"

#include <QTemporaryDir>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <sstream>

namespace pocket {
namespace {

// Sets the session's variables for one test and puts the old values back.
class SessionEnvironment {
public:
    SessionEnvironment(const char* wayland, const char* display, const char* desktop = nullptr) {
        // Old values are read before the first change. qgetenv gives a null array for an unset
        // variable and an empty one for a variable set to nothing, and the destructor relies on
        // that difference.
        for (const char* name :
             {"WAYLAND_DISPLAY", "DISPLAY", "XDG_RUNTIME_DIR", "XDG_CURRENT_DESKTOP"})
            m_saved.emplace_back(name, qgetenv(name));
        // The fresh directory holds no socket, so a name like wayland-absent cannot reach a
        // compositor of the machine running the test.
        qputenv("XDG_RUNTIME_DIR", m_runtime.path().toUtf8());
        set("WAYLAND_DISPLAY", wayland);
        set("DISPLAY", display);
        set("XDG_CURRENT_DESKTOP", desktop);
    }
    ~SessionEnvironment() {
        for (const auto& [name, value] : m_saved)
            set(name, value.isNull() ? nullptr : value.constData());
    }

private:
    // A null value removes the variable instead of setting it to an empty string.
    static void set(const char* name, const char* value) {
        if (value)
            qputenv(name, value);
        else
            qunsetenv(name);
    }
    // Members are destroyed after the destructor body, so the directory is removed only once
    // XDG_RUNTIME_DIR points elsewhere again.
    QTemporaryDir m_runtime;
    // The names are string literals, so keeping bare pointers to them is enough.
    std::vector<std::pair<const char*, QByteArray>> m_saved;
};

TEST(LinuxSession, FallsFromWaylandToAnXDisplayToNothingReadable) {
    struct Case {
        const char* wayland;
        const char* display;
        const char* desktop;
        LinuxSession expected;
    };
    // A null entry means the variable is unset. The GNOME rows differ in one respect each time:
    // with both displays named the result is gnome, with DISPLAY alone it is x11, and with the
    // Wayland name alone it is unreadable.
    const Case cases[] = {
        {nullptr, nullptr, nullptr, LinuxSession::unreadable},
        // A Wayland session whose compositor offers no data-control (or is gone).
        {"wayland-absent", nullptr, nullptr, LinuxSession::unreadable},
        {"wayland-absent", ":4711", nullptr, LinuxSession::x11},
        {nullptr, ":4711", nullptr, LinuxSession::x11},
        // GNOME's compositor offers none: its shell extension is asked once the toolkit runs.
        {"wayland-absent", ":4711", "ubuntu:GNOME", LinuxSession::gnome},
        {nullptr, ":4711", "GNOME", LinuxSession::x11},
        {"wayland-absent", nullptr, "GNOME-Classic", LinuxSession::unreadable},
    };
    for (const Case& c : cases) {
        // Names the failing row in the output. The dash replaces null pointers, from which a
        // std::string must not be built.
        SCOPED_TRACE(std::string(c.wayland ? c.wayland : "-") + " " +
                     (c.display ? c.display : "-") + " " + (c.desktop ? c.desktop : "-"));
        // Lives for one pass of the loop, so a row starts from the restored environment and not
        // from the previous row's.
        SessionEnvironment environment(c.wayland, c.display, c.desktop);
        EXPECT_EQ(LinuxBackends::chooseSession(), c.expected);
    }
}

TEST(LinuxSession, ACompositorOfferingOnlyTheExtProtocolGetsTheWaylandClipboard) {
    test::ExtDataControlCompositor compositor; // data-control through ext alone, no toplevels
    const QByteArray bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/pocket-test-bus");
    {
        // An X display is named as well, so the expected result also shows that a usable Wayland
        // compositor is preferred over it.
        SessionEnvironment environment(compositor.socketPath().c_str(), ":4711");
        ASSERT_EQ(LinuxBackends::chooseSession(), LinuxSession::wayland);
        LinuxBackends backends(LinuxSession::wayland);
        std::ostringstream errors;
        const PocketServices services = backends.services(errors);
        EXPECT_TRUE(services.pasteboard.get().reportsChanges());
        EXPECT_FALSE(services.pasteboard.get().accessAlwaysDenied());
        // The compositor announces no toplevels, so there is nothing to tell the frontmost
        // application from.
        EXPECT_FALSE(services.workspace.get().identifiesFrontmost());
        EXPECT_EQ(backends.shortcut().registerShortcut([] {}),
                  GlobalShortcut::Registration::unsupported);
        // Counted inside the block, while the backends still exist.
        EXPECT_EQ(compositor.census().devices, 1);
    }
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus);
}

TEST(LinuxSession, AnUnreadableSessionDeniesTheClipboardAndHasNoShortcutOrFrontmostApplication) {
    SessionEnvironment environment(nullptr, nullptr);
    // Built directly for this session, without chooseSession, so only the backends' behaviour is
    // under test.
    LinuxBackends backends(LinuxSession::unreadable);
    std::ostringstream errors;
    const PocketServices services = backends.services(errors);
    EXPECT_TRUE(services.pasteboard.get().accessAlwaysDenied());
    EXPECT_FALSE(services.workspace.get().identifiesFrontmost());
    EXPECT_EQ(backends.shortcut().registerShortcut([] {}),
              GlobalShortcut::Registration::unsupported);
}

TEST(LinuxSession, GnomeWithoutItsExtensionSaysHowToEnableItAndFallsBack) {
    // No bus at all here: nothing answers for the shell.
    const QByteArray bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/pocket-test-bus");
    // The cast gives both elements the type const char*; a bare nullptr would stop the list's type
    // from being deduced.
    for (const char* display : {":4711", static_cast<const char*>(nullptr)}) {
        SessionEnvironment environment("wayland-absent", display, "GNOME");
        LinuxBackends backends(LinuxSession::gnome);
        // The backends were asked for gnome but report the session they fell back to: x11 when a
        // display is named, unreadable otherwise. The notice is the same in both cases.
        EXPECT_EQ(backends.session(), display ? LinuxSession::x11 : LinuxSession::unreadable);
        EXPECT_EQ(backends.notice(), LinuxBackends::gnomeExtensionNeeded);
    }
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus);
    // The counterpart: a session that never asked for GNOME carries no notice.
    SessionEnvironment plain(nullptr, nullptr);
    EXPECT_EQ(LinuxBackends(LinuxSession::unreadable).notice(), "");
}

} // namespace
} // namespace pocket
