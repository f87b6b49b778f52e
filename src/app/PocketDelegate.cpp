#include "app/PocketDelegate.h"

#include "app/PocketWindow.h"
#include "app/PreviewMode.h"
#include "storage/PocketVault.h"
#include "storage/SymmetricKey.h"
#include "tools/ProcessRunner.h"
#include "ui/PocketView.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QIcon>
#include <QImage>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QSystemTrayIcon>
#include <QTextEdit>
#include <QTimer>

#include <ostream>
#include <system_error>
#include <utility>

namespace pocket {

namespace {

enum class TextAction { copy, paste, selectAll, cut };

// The edit menu acts on whichever text control has the keyboard focus.
template <typename Control> bool apply(QWidget* focus, TextAction action) {
    auto* control = qobject_cast<Control*>(focus);
    if (!control)
        return false;
    switch (action) {
    case TextAction::copy:
        control->copy();
        break;
    case TextAction::paste:
        control->paste();
        break;
    case TextAction::selectAll:
        control->selectAll();
        break;
    case TextAction::cut:
        control->cut();
        break;
    }
    return true;
}

// A selectable label (the error line) takes focus too; it can only be copied from.
bool applyToLabel(QWidget* focus, TextAction action) {
    auto* label = qobject_cast<QLabel*>(focus);
    if (!label || !(label->textInteractionFlags() & Qt::TextSelectableByMouse))
        return false;
    if (action == TextAction::copy && label->hasSelectedText())
        QGuiApplication::clipboard()->setText(label->selectedText());
    else if (action == TextAction::selectAll)
        label->setSelection(0, static_cast<int>(label->text().size()));
    return true;
}

void onFocusedText(TextAction action) {
    QWidget* focus = QApplication::focusWidget();
    apply<QLineEdit>(focus, action) || apply<QPlainTextEdit>(focus, action) ||
        apply<QTextEdit>(focus, action) || applyToLabel(focus, action);
}

QIcon applicationIcon() { return QIcon(QStringLiteral(":/pocketwell/icons/pocketwell.svg")); }

QIcon trayIcon() { return QIcon::fromTheme(QStringLiteral("edit-paste"), applicationIcon()); }

// Leaves the event loop directly: QCoreApplication::quit() first asks every window to close,
// and the history window refuses (it only hides), which would cancel the quit.
void quitApplication() { QCoreApplication::exit(0); }

} // namespace

PocketDelegate::PocketDelegate(DelegateEnvironment environment, QObject* parent)
    : QObject(parent), m_env(std::move(environment)) {}

PocketDelegate::~PocketDelegate() {
    // The window's content observes the model: it goes first.
    m_window.reset();
    if (m_shortcutRegistered)
        m_env.shortcut.release();
}

void PocketDelegate::launch(const std::vector<std::string>& arguments) {
    const auto preview = PreviewMode::parse(arguments);
    if (preview) {
        setUpPreview();
        if (!m_model)
            return; // the process is ending with status 2
    } else if (m_env.historyUnavailable) {
        m_model =
            std::make_unique<PocketModel>(m_env.services, m_env.supportFolder,
                                          PocketModel::Unavailable{*m_env.historyUnavailable});
    } else {
        m_model =
            std::make_unique<PocketModel>(m_env.services, m_env.supportFolder, std::nullopt, false);
    }
    createWindow(preview.has_value());
    if (preview && preview->snapshotPath) {
        snapshotOwnView(*preview->snapshotPath);
        return;
    }
    buildMainMenu();
    m_window->fitContent();
    buildStatusItem();
    if (!m_env.historyUnavailable) { // the process that holds the history holds the key too
        registerShortcut();
        // Said last: on a session that cannot record yet, what to do about it matters most.
        if (!m_env.sessionNotice.empty())
            m_model->setStatus(m_env.sessionNotice);
    }
    showWindow();
}

void PocketDelegate::setUpPreview() {
    m_previewDirectory = PreviewMode::newFolder(m_env.temporaryFolder);
    std::optional<PocketVault> vault;
    try {
        vault.emplace(*m_previewDirectory, SymmetricKey::random(), m_env.services.fileSystem);
    } catch (...) {
        m_env.exitNow(2);
        return;
    }
    PocketServices services = m_env.services;
    services.keyStore = m_previewKeyStore;
    m_model = std::make_unique<PocketModel>(services, *m_previewDirectory, std::move(vault), true);
    m_model->setEntries(PreviewMode::sampleEntries(services.clock.get().now()));
    if (!m_model->entries().empty())
        m_model->setSelectedID(m_model->entries().front().id);
    m_model->setStatus(PreviewMode::status);
}

void PocketDelegate::createWindow(bool preview) {
    // The preview keeps out of the taskbar, as a tool window.
    m_view = new PocketView(*m_model);
    m_window = std::make_unique<PocketWindow>(m_view, preview ? Qt::Tool : Qt::Window);
    m_window->setWindowIcon(applicationIcon());
}

void PocketDelegate::buildMainMenu() {
    QMenuBar* bar = m_window->menuBar();
    QMenu* application = bar->addMenu(QStringLiteral("存芥"));
    QAction* about = application->addAction(QStringLiteral("关于存芥"));
    connect(about, &QAction::triggered, this, [this] {
        QMessageBox box(
            QMessageBox::NoIcon, QStringLiteral("关于存芥"),
            QStringLiteral("<b>存芥</b> Pocketwell<br>版本 %1<br>复制过的，随时找回来。")
                .arg(QCoreApplication::applicationVersion()),
            QMessageBox::Ok, m_window.get());
        box.setIconPixmap(applicationIcon().pixmap(64, 64));
        box.exec();
    });
    application->addSeparator();
    QAction* quit = application->addAction(QStringLiteral("退出存芥"));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    connect(quit, &QAction::triggered, this, quitApplication);

    QMenu* edit = bar->addMenu(QStringLiteral("编辑"));
    const struct {
        const char* title;
        Qt::Key key;
        TextAction action;
    } items[] = {
        {"复制", Qt::Key_C, TextAction::copy},
        {"粘贴", Qt::Key_V, TextAction::paste},
        {"全选", Qt::Key_A, TextAction::selectAll},
        {"剪切", Qt::Key_X, TextAction::cut},
    };
    for (const auto& item : items) {
        QAction* action = edit->addAction(QString::fromUtf8(item.title));
        action->setShortcut(QKeySequence(Qt::CTRL | item.key));
        const TextAction which = item.action;
        connect(action, &QAction::triggered, this, [which] { onFocusedText(which); });
    }
}

void PocketDelegate::buildStatusItem() {
    m_statusMenu = std::make_unique<QMenu>();
    connect(m_statusMenu->addAction(QStringLiteral("显示历史  Ctrl+Alt+V")), &QAction::triggered,
            this, &PocketDelegate::showWindow);
    m_pauseMenu = m_statusMenu->addAction(QStringLiteral("开始记录"));
    connect(m_pauseMenu, &QAction::triggered, this, &PocketDelegate::toggle);
    connect(m_statusMenu->addAction(QStringLiteral("设置")), &QAction::triggered, this,
            &PocketDelegate::settings);
    m_statusMenu->addSeparator();
    QAction* quit = m_statusMenu->addAction(QStringLiteral("退出存芥"));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    connect(quit, &QAction::triggered, this, quitApplication);
    connect(m_statusMenu.get(), &QMenu::aboutToShow, this, &PocketDelegate::menuWillOpen);

    // Without a tray host the icon simply stays invisible; Qt shows it once a host appears.
    m_statusItem = new QSystemTrayIcon(trayIcon(), this);
    updateStatusToolTip();
    // The window redraws from the model already; it says when the switch changed.
    connect(m_view, &PocketView::recordingChanged, this, &PocketDelegate::updateStatusToolTip);
    m_statusItem->setContextMenu(m_statusMenu.get());
    connect(m_statusItem, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger)
                    showWindow();
            });
    m_statusItem->show();
}

void PocketDelegate::registerShortcut() {
    QPointer<PocketDelegate> self(this);
    // The backend already queues each press on the main thread.
    const auto registration = m_env.shortcut.registerShortcut([self] {
        if (self)
            self->showWindow();
    });
    m_shortcutRegistered = true;
    if (registration == GlobalShortcut::Registration::occupied)
        m_model->setStatus(shortcutOccupied);
    else if (registration == GlobalShortcut::Registration::unsupported)
        m_model->setStatus(shortcutUnsupported);
}

void PocketDelegate::showWindow() {
    if (!m_window)
        return;
    Workspace& workspace = m_env.services.workspace;
    if (auto front = workspace.frontmostApplication();
        front && front->bundleIdentifier != workspace.ownBundleIdentifier())
        m_model->setPreviousApplication(std::move(front));
    m_window->setWindowState(m_window->windowState() & ~Qt::WindowMinimized);
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
    workspace.activateOwnApplication();
    // Typing searches at once, whichever way the window came forward.
    m_view->focusSearch();
}

void PocketDelegate::toggle() { m_model->toggleRecording(); }

void PocketDelegate::settings() {
    m_model->openSettings();
    showWindow();
}

void PocketDelegate::updateStatusToolTip() {
    const QString text =
        m_model->recording() ? QStringLiteral("存芥 · 正在记录") : QStringLiteral("存芥 · 已暂停");
    // Only a change of the switch reaches the tray: every other change of the model leaves
    // the icon's window alone.
    if (m_statusItem && m_statusItem->toolTip() != text)
        m_statusItem->setToolTip(text);
}

void PocketDelegate::menuWillOpen() {
    m_pauseMenu->setText(m_model->recording() ? QStringLiteral("暂停记录")
                                              : QStringLiteral("开始记录"));
}

void PocketDelegate::snapshotOwnView(const std::string& path) {
    // On top, so no other window covers what the tool photographs (without a compositor the
    // covered parts come out undefined, usually black); shown without taking the focus.
    m_window->setAttribute(Qt::WA_ShowWithoutActivating);
    m_window->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    m_window->show();
    m_window->raise();
    QTimer::singleShot(1000, this, [this, path] { captureSnapshot(path); });
}

void PocketDelegate::captureSnapshot(const std::string& path) {
    CommandOutput result;
    try {
        // Blocks the main thread while the tool photographs the window; nothing else is due.
        // A tool that hangs is ended at the time limit and counts as a failed capture.
        ProcessRunner runner;
        result =
            runner.run(m_env.captureTool, PreviewMode::captureArguments(m_window->winId(), path),
                       {}, m_env.captureTimeLimit);
    } catch (const std::system_error&) {
        m_env.services.errorStream.get() << "Snapshot failed\n" << std::flush;
        m_env.exitNow(4);
        return;
    }
    if (result.cancelled || result.reason != TerminationReason::exit || result.status != 0) {
        m_env.exitNow(3);
        return;
    }
    // A picture of one colour is not a picture of the window (a covered or unmapped window
    // photographs black), however the tool ended.
    if (PreviewMode::isSingleColour(QImage(QString::fromStdString(path)))) {
        m_env.services.errorStream.get() << "Snapshot failed\n" << std::flush;
        m_env.exitNow(3);
        return;
    }
    m_env.out << "Own-window snapshot saved\n" << std::flush;
    quitApplication();
}

void PocketDelegate::terminate() {
    if (m_terminated)
        return;
    m_terminated = true;
    if (m_model)
        m_model->flush();
    if (m_previewDirectory) {
        std::error_code ignored;
        std::filesystem::remove_all(*m_previewDirectory, ignored);
    }
    if (m_shortcutRegistered) {
        m_env.shortcut.release();
        m_shortcutRegistered = false;
    }
}

} // namespace pocket
