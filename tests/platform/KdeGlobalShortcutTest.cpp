/*
 * This test runs against the real shortcut service on the session bus and plays two other parts
 * itself: a rival program holding the key, and the user pressing it. The rival first holds
 * Ctrl+Alt+V, so registration must report it as occupied; after the rival gives it up,
 * registration must succeed. Presses are then injected through the service, before and after
 * release, and the callback's counter shows which of them arrived.
 */
#include "platform/kde/KdeGlobalShortcut.h"

#include "config/PocketConfig.h"

#include "DesktopFixture.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QKeySequence>

#include <gtest/gtest.h>

namespace pocket {
namespace {

using test::waitUntil;

const QString service = QStringLiteral("org.kde.kglobalaccel");

// Blocks until the service replies, without running the event loop meanwhile.
QDBusMessage call(const QString& path, const QString& interface, const QString& method,
                  const QVariantList& arguments) {
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(arguments);
    return QDBusConnection::sessionBus().call(message);
}

// What a user's key press does: the service tells the component.
void press(const QString& component, const QString& action) {
    // The component's object path is asked for by name, since invokeShortcut is a method of that
    // object and not of the service's main one.
    const QDBusMessage path =
        call(QStringLiteral("/kglobalaccel"), QStringLiteral("org.kde.KGlobalAccel"),
             QStringLiteral("getComponent"), {component});
    // A fatal assertion leaves only this helper, not the calling test; it keeps first() from being
    // used on an empty list.
    ASSERT_FALSE(path.arguments().isEmpty()) << path.errorMessage().toStdString();
    call(qdbus_cast<QDBusObjectPath>(path.arguments().first()).path(),
         QStringLiteral("org.kde.kglobalaccel.Component"), QStringLiteral("invokeShortcut"),
         {action});
}

TEST(KdeGlobalShortcut, TakesTheKeyQueuesEachPressAndReportsAKeyHeldByAnotherProgram) {
    ASSERT_TRUE(KdeGlobalShortcut::available()) << "run under tests/support/kwin-session.sh";
    const QStringList other{QStringLiteral("org.example.Other"), QStringLiteral("grab"),
                            QStringLiteral("Other"), QStringLiteral("Grab")};
    const int key = QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_V)[0].toCombined();
    // Registers the rival's action, asks for the given keys and returns those the service granted.
    // An answer without arguments becomes an empty list, which fails the check for the key.
    auto claim = [&](QList<int> keys) {
        call(QStringLiteral("/kglobalaccel"), QStringLiteral("org.kde.KGlobalAccel"),
             QStringLiteral("doRegister"), {other});
        const QDBusMessage answer =
            call(QStringLiteral("/kglobalaccel"), QStringLiteral("org.kde.KGlobalAccel"),
                 QStringLiteral("setShortcut"), {other, QVariant::fromValue(keys), 0x2u | 0x4u});
        return answer.arguments().isEmpty() ? QList<int>{}
                                            : qdbus_cast<QList<int>>(answer.arguments().first());
    };

    // Another program holds Ctrl+Alt+V.
    ASSERT_TRUE(claim({key}).contains(key));
    {
        // The scope ends this refused attempt before a second object registers the same action.
        KdeGlobalShortcut shortcut;
        EXPECT_EQ(shortcut.registerShortcut([] {}), GlobalShortcut::Registration::occupied);
    }

    // Once it gives the key up, this program takes it; presses come queued until release.
    claim({0});
    int presses = 0;
    KdeGlobalShortcut shortcut;
    ASSERT_EQ(shortcut.registerShortcut([&] { ++presses; }),
              GlobalShortcut::Registration::registered);
    press(QString::fromUtf8(config::appIdentifier), QStringLiteral("show-history"));
    EXPECT_EQ(presses, 0); // never inline
    EXPECT_TRUE(waitUntil([&] { return presses == 1; }));
    // The wait below has a condition that is never true, so it uses its full 200 ms, time for a
    // wrongly delivered press to raise the counter to 2.
    shortcut.release();
    press(QString::fromUtf8(config::appIdentifier), QStringLiteral("show-history"));
    waitUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(presses, 1);
}

} // namespace
} // namespace pocket
