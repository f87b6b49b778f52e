#include "app/LinuxBackends.h"

#include "model/SystemWallClock.h"
#include "model/ThreadSaveQueue.h"
#include "model/ThreadWorker.h"
#include "platform/gnome/GnomeDesktop.h"
#include "platform/kde/KdeGlobalShortcut.h"
#include "platform/linux/X11GlobalShortcut.h"
#include "platform/linux/X11Pasteboard.h"
#include "platform/linux/X11Workspace.h"
#include "platform/qt/QtImageCodec.h"
#include "platform/qt/QtScheduler.h"
#include "platform/wayland/WaylandConnection.h"
#include "platform/wayland/WaylandPasteboard.h"
#include "platform/wayland/WaylandWorkspace.h"
#include "storage/FileSystem.h"
#include "storage/SecretServiceKeyStore.h"
#include "ui/QtConfirmation.h"

#include <QtGlobal>

namespace pocket {

namespace {

// Where the desktop offers programs no way to register a key.
class UnsupportedShortcut final : public GlobalShortcut {
public:
    Registration registerShortcut(std::function<void()>) override {
        return Registration::unsupported;
    }
    void release() override {}
};

void preferQtPlatform(const char* platforms) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", platforms);
}

} // namespace

LinuxSession LinuxBackends::chooseSession() {
    if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        std::vector<std::string> interfaces;
        for (const auto& global : wayland::WaylandConnection::probe())
            interfaces.push_back(global.interface);
        if (WaylandPasteboard::offeredProtocol(interfaces)) {
            // Qt's own Wayland platform where it is installed; the backends keep a
            // connection of their own either way.
            preferQtPlatform("wayland;xcb");
            return LinuxSession::wayland;
        }
        // GNOME's compositor offers programs nothing of the kind: its shell extension does.
        // Whether it answers is asked once the toolkit (and its bus connection) exists.
        if (gnome::GnomeDesktop::isGnome()) {
            preferQtPlatform("wayland;xcb");
            return LinuxSession::gnome;
        }
    }
    // X11, or XWayland under a compositor without data-control.
    if (!qEnvironmentVariableIsEmpty("DISPLAY")) {
        preferQtPlatform("xcb");
        return LinuxSession::x11;
    }
    return LinuxSession::unreadable;
}

struct LinuxBackends::Parts {
    explicit Parts(LinuxSession chosen) : session(chosen) {
        if (session == LinuxSession::gnome) {
            gnome = gnome::GnomeDesktop::connect();
            if (gnome)
                return;
            notice = LinuxBackends::gnomeExtensionNeeded;
            session = qEnvironmentVariableIsEmpty("DISPLAY") ? LinuxSession::unreadable
                                                             : LinuxSession::x11;
        }
        if (session == LinuxSession::wayland)
            connection = wayland::WaylandConnection::open();
        if (connection) {
            pasteboard = std::make_unique<WaylandPasteboard>(*connection);
            workspace = std::make_unique<WaylandWorkspace>(*connection);
            // KDE's shortcut service where it answers; elsewhere the user binds the key in the
            // desktop's settings to the command, whose second start brings the window forward.
            if (KdeGlobalShortcut::available())
                shortcut = std::make_unique<KdeGlobalShortcut>();
            else
                shortcut = std::make_unique<UnsupportedShortcut>();
            return;
        }
        // Without a display the X11 backends report the clipboard denied and no window.
        pasteboard = std::make_unique<X11Pasteboard>();
        // X11 under a Wayland compositor is its XWayland: it sees no Wayland window, and it
        // gets no keys while one is in front.
        const bool onXwayland = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
        workspace = std::make_unique<X11Workspace>(
            nullptr, onXwayland ? X11Workspace::Windows::x11Only : X11Workspace::Windows::all);
        if (session == LinuxSession::x11 && !onXwayland)
            shortcut = std::make_unique<X11GlobalShortcut>();
        else
            shortcut = std::make_unique<UnsupportedShortcut>();
    }

    LinuxSession session;
    std::string notice;
    std::unique_ptr<gnome::GnomeDesktop> gnome;
    std::unique_ptr<wayland::WaylandConnection> connection;
    std::unique_ptr<Pasteboard> pasteboard;
    std::unique_ptr<Workspace> workspace;
    std::unique_ptr<GlobalShortcut> shortcut;
    QtImageCodec images;
    QtScheduler scheduler;
    ThreadSaveQueue saveQueue;
    ThreadWorker worker;
    QtConfirmation confirmation;
    SystemWallClock clock;
    SecretServiceKeyStore keyStore;
};

LinuxBackends::LinuxBackends(LinuxSession session) : m_parts(std::make_unique<Parts>(session)) {}
LinuxBackends::~LinuxBackends() = default;

LinuxSession LinuxBackends::session() const { return m_parts->session; }

std::string LinuxBackends::notice() const { return m_parts->notice; }

PocketServices LinuxBackends::services(std::ostream& errorStream) {
    Parts& p = *m_parts;
    return PocketServices{
        .pasteboard = p.gnome ? p.gnome->pasteboard : *p.pasteboard,
        .workspace = p.gnome ? p.gnome->workspace : *p.workspace,
        .images = p.images,
        .scheduler = p.scheduler,
        .saveQueue = p.saveQueue,
        .worker = p.worker,
        .confirmation = p.confirmation,
        .clock = p.clock,
        .keyStore = p.keyStore,
        .fileSystem = FileSystem::real(),
        .errorStream = errorStream,
    };
}

GlobalShortcut& LinuxBackends::shortcut() {
    return m_parts->gnome ? m_parts->gnome->shortcut : *m_parts->shortcut;
}

void LinuxBackends::setWindow(QWidget* window) { m_parts->confirmation.setParentWidget(window); }

} // namespace pocket
