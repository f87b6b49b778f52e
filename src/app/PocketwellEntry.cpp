#include "app/PocketwellEntry.h"

#include "app/CoreDumps.h"
#include "app/LinuxBackends.h"
#include "app/PocketDelegate.h"
#include "app/PocketWindow.h"
#include "app/PreviewMode.h"
#include "app/QuitSignals.h"
#include "app/SingleInstance.h"
#include "config/PocketConfig.h"
#include "core/LibraryLifetime.h"
#include "storage/SecretServiceKeyStore.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDir>
#include <QLibraryInfo>
#include <QLocale>
#include <QStandardPaths>
#include <QTranslator>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <utility>

namespace pocket {

namespace {

// Qt's own warnings can quote clipboard contents or paths: none of them reach the streams.
void dropMessage(QtMsgType, const QMessageLogContext&, const QString&) {}

[[noreturn]] void exitNow(int status) {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(status);
}

// The delegate whose termination steps have not run yet. When the X server goes away first
// (a log-out that ends the display before it signals its clients), Qt ends the process with
// exit() from inside the event loop; the final save must still run then.
PocketDelegate* liveDelegate = nullptr;

void terminateAtExit() {
    if (PocketDelegate* delegate = std::exchange(liveDelegate, nullptr)) {
        delegate->terminate();
        // The toolkit is half torn down here: end before other exit handlers touch it.
        exitNow(EXIT_FAILURE);
    }
}

std::filesystem::path supportFolder() {
    return std::filesystem::path(
               QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
                   .toStdString()) /
           "Pocketwell";
}

} // namespace

int PocketwellEntry::main(int argc, char** argv, const Options& options) {
    // Before anything uses OpenSSL or the JSON library: the final save may run from the exit
    // handler registered below.
    keepLibrariesUntilExit();
    qInstallMessageHandler(dropMessage);
    // The command line as given, before the toolkit takes its own options out of it.
    const std::vector<std::string> arguments(argv, argv + argc);
    const bool preview = PreviewMode::parse(arguments).has_value();

    // The key store's connection is made while the toolkit starts: the key lookup would
    // otherwise hold up opening the history.
    if (!preview)
        SecretServiceKeyStore::connectAhead();
    // Before the toolkit starts: the session decides the backends and Qt's platform.
    const LinuxSession session = LinuxBackends::chooseSession();

    QApplication::setApplicationName(QStringLiteral("Pocketwell"));
    QApplication::setApplicationVersion(QString::fromUtf8(config::version));
    QApplication::setDesktopFileName(QString::fromUtf8(config::appIdentifier));
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    // The interface speaks Simplified Chinese whatever the locale: Qt's own texts (the
    // context menus of text fields, dialog buttons) follow it. Without the translation file
    // they stay English, nothing worse.
    QTranslator qtTexts;
    if (qtTexts.load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"),
                     QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&qtTexts);

    const auto folder = supportFolder();
    std::unique_ptr<SingleInstance> instance;
    std::optional<std::string> historyUnavailable;
    if (!preview) {
        instance = std::make_unique<SingleInstance>(folder / "pocketwell.lock",
                                                    SingleInstance::defaultSocketPath());
        const SingleInstance::Role role = instance->acquire();
        if (role == SingleInstance::Role::secondary) {
            instance->signalPrimary(std::chrono::seconds(3));
            exitNow(0); // the key store's connection may still be under way
        }
        // Neither the lock nor its holder could be seen: another process may be writing the
        // history, so this one must never write it.
        if (role == SingleInstance::Role::failed)
            historyUnavailable = instance->failure();
        else // the GNOME shell bridge answers the owner of the program's bus name only
            QDBusConnection::sessionBus().registerService(QString::fromUtf8(config::appIdentifier));
    }

    QuitSignals quitSignals;
    QObject::connect(
        &quitSignals, &QuitSignals::quitRequested, &application, [] { QCoreApplication::exit(0); },
        Qt::QueuedConnection);

    LinuxBackends backends(session);
    // Before the key or any history is in memory, and only once the backends' compositor
    // connection exists: KWin grants its window management to the executable it reads from
    // /proc/<pid>/exe when a connection first lists globals, and a process that is no longer
    // dumpable does not let it read that.
    CoreDumps::disable();
    DelegateEnvironment environment{
        backends.services(std::cerr),
        folder,
        std::filesystem::path(QDir::tempPath().toStdString()),
        backends.shortcut(),
        std::cout,
        options.captureTool,
        exitNow,
    };
    environment.historyUnavailable = std::move(historyUnavailable);
    environment.sessionNotice = backends.notice();
    PocketDelegate delegate(std::move(environment));
    if (instance)
        QObject::connect(instance.get(), &SingleInstance::showRequested, &delegate,
                         &PocketDelegate::showWindow);

    delegate.launch(arguments);
    liveDelegate = &delegate;
    static const bool registered = std::atexit(terminateAtExit) == 0;
    (void)registered;
    backends.setWindow(delegate.window());
    // Set only once the window exists: Qt appends the display name to the titles of windows
    // created later, and the history window's title must stay exactly as it is.
    QApplication::setApplicationDisplayName(QStringLiteral("存芥"));
    QApplication::exec();
    liveDelegate = nullptr;
    delegate.terminate();
    // A quit while the key store has not answered (an unlock prompt is up): its call still
    // runs on a worker thread and uses the services; end without tearing them down.
    if (delegate.model() && delegate.model()->isOpening())
        exitNow(0);
    return 0;
}

} // namespace pocket
