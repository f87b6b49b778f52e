#include "app/LinuxBackends.h"

#include "platform/linux/X11GlobalShortcut.h"
#include "platform/linux/X11Pasteboard.h"
#include "platform/linux/X11Workspace.h"
#include "platform/qt/QtImageCodec.h"
#include "platform/qt/QtScheduler.h"
#include "model/SystemWallClock.h"
#include "model/ThreadSaveQueue.h"
#include "model/ThreadWorker.h"
#include "storage/FileSystem.h"
#include "storage/SecretServiceKeyStore.h"
#include "ui/QtConfirmation.h"

namespace pocket {

struct LinuxBackends::Parts {
    X11Pasteboard pasteboard;
    X11Workspace workspace;
    QtImageCodec images;
    QtScheduler scheduler;
    ThreadSaveQueue saveQueue;
    ThreadWorker worker;
    QtConfirmation confirmation;
    SystemWallClock clock;
    SecretServiceKeyStore keyStore;
    X11GlobalShortcut shortcut;
};

LinuxBackends::LinuxBackends() : m_parts(std::make_unique<Parts>()) {}
LinuxBackends::~LinuxBackends() = default;

PocketServices LinuxBackends::services(std::ostream& errorStream) {
    Parts& p = *m_parts;
    return PocketServices{
        .pasteboard = p.pasteboard,
        .workspace = p.workspace,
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

GlobalShortcut& LinuxBackends::shortcut() { return m_parts->shortcut; }

void LinuxBackends::setWindow(QWidget* window) { m_parts->confirmation.setParentWidget(window); }

} // namespace pocket
