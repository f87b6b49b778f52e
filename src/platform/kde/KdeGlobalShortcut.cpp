/*
 * Claims Ctrl+Alt+V from KDE's shortcut service and passes presses on to one callback.
 * registerShortcut() works in a fixed order: register the action, ask for the key, check the key
 * that was granted, then find the component's object and listen to its signal. The callback is
 * stored only once all of that has succeeded. release() undoes whatever part was reached, so it
 * serves after a failed attempt as well as a complete one.
 */
#include "platform/kde/KdeGlobalShortcut.h"

#include "config/PocketConfig.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QKeySequence>
#include <QTimer>

namespace pocket {

namespace {

const QString service = QStringLiteral("org.kde.kglobalaccel");
const QString path = QStringLiteral("/kglobalaccel");
const QString interface = QStringLiteral("org.kde.KGlobalAccel");
const QString componentInterface = QStringLiteral("org.kde.kglobalaccel.Component");
const QString actionName = QStringLiteral("show-history");

// The action's identity as the service keys it: component and action, each unique name
// then friendly name.
QStringList actionId() {
    return {QString::fromUtf8(config::appIdentifier), actionName, QStringLiteral("存芥"),
            QStringLiteral("显示历史")};
}

// setShortcut flags: 0x2 = set this key now (not only as the default), 0x4 = do not load a
// stored key instead of the one asked for.
constexpr uint setPresent = 0x2;
constexpr uint noAutoloading = 0x4;

// Blocks for at most 3000 ms; a timeout or a missing bus comes back as an error message, which the
// callers test for.
QDBusMessage call(const QString& method, const QVariantList& arguments) {
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(arguments);
    return QDBusConnection::sessionBus().call(message, QDBus::Block, 3000);
}

} // namespace

bool KdeGlobalShortcut::available() {
    // The interface is null when there is no session bus connection, and a failed query gives
    // false, so both read as "not available".
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    return bus && bus->isServiceRegistered(service).value();
}

KdeGlobalShortcut::KdeGlobalShortcut() = default;

KdeGlobalShortcut::~KdeGlobalShortcut() { release(); }

GlobalShortcut::Registration KdeGlobalShortcut::registerShortcut(std::function<void()> pressed) {
    // Drops an earlier registration first, so that registering twice does not leave an old signal
    // connection or callback behind.
    release();
    if (!available())
        return Registration::unsupported;
    if (call(QStringLiteral("doRegister"), {actionId()}).type() == QDBusMessage::ErrorMessage)
        return Registration::unsupported;
    // The service takes the key as one integer with the modifiers in its high bits: 0x04000000 for
    // Ctrl, 0x08000000 for Alt and 0x56 for V make 0x0C000056.
    const int key = QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_V)[0].toCombined();
    const QDBusMessage answer =
        call(QStringLiteral("setShortcut"),
             {actionId(), QVariant::fromValue(QList<int>{key}), setPresent | noAutoloading});
    const QList<int> given = answer.arguments().isEmpty()
                                 ? QList<int>{}
                                 : qdbus_cast<QList<int>>(answer.arguments().first());
    // Set before the answer is judged, because the action is known to the service by now. Even
    // after an occupied or failed result, release() must still mark it inactive.
    m_registered = true;
    if (answer.type() == QDBusMessage::ErrorMessage)
        return Registration::unsupported;
    // The service answers with the keys the action really holds, so a reply without an error can
    // still mean the key was refused.
    if (!given.contains(key))
        return Registration::occupied;

    const QDBusMessage component =
        call(QStringLiteral("getComponent"), {QString::fromUtf8(config::appIdentifier)});
    if (component.type() == QDBusMessage::ErrorMessage || component.arguments().isEmpty())
        return Registration::unsupported;
    // The path is the service's choice and is kept, because release() must name the same one to
    // disconnect.
    m_componentPath = qdbus_cast<QDBusObjectPath>(component.arguments().first()).path();
    QDBusConnection::sessionBus().connect(service, m_componentPath, componentInterface,
                                          QStringLiteral("globalShortcutPressed"), this,
                                          SLOT(onPressed(QString, QString, qlonglong)));
    m_pressed = std::move(pressed);
    return Registration::registered;
}

void KdeGlobalShortcut::release() {
    if (!m_componentPath.isEmpty())
        QDBusConnection::sessionBus().disconnect(service, m_componentPath, componentInterface,
                                                 QStringLiteral("globalShortcutPressed"), this,
                                                 SLOT(onPressed(QString, QString, qlonglong)));
    m_componentPath.clear();
    // Clearing the callback also silences a press that is already queued, since the queued step in
    // onPressed() tests it again.
    m_pressed = nullptr;
    if (m_registered)
        call(QStringLiteral("setInactive"), {actionId()});
    m_registered = false;
}

void KdeGlobalShortcut::onPressed(const QString& component, const QString& action, qlonglong) {
    // The signal belongs to the whole component and names the action pressed, so other actions are
    // filtered out here.
    if (component != QString::fromUtf8(config::appIdentifier) || action != actionName || !m_pressed)
        return;
    // Queued, never inline: the interface promises presses on a later turn of the loop.
    QTimer::singleShot(0, this, [this] {
        // release() may have run between the signal and this turn, leaving no callback to call.
        if (m_pressed)
            m_pressed();
    });
}

} // namespace pocket
