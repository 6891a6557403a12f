// The real quenrow binary under Xvfb finds a tray watcher on its session bus and
// serves its item there.

#include "AppProcess.h"
#include "IsolatedHome.h"
#include "PrivateSessionBus.h"
#include "TestStatusNotifierWatcher.h"
#include "XvfbServer.h"
#include "platform/tray/SniTypes.h"

#include <QDBusArgument>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QTest>

using namespace quenrow;

// Plays the tray host's side. The watcher collects registrations, and the test then reads the
// properties of the item that registered, over the same private bus.
class TestTrayOnSessionBus : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void registersWithTheWatcher()
    {
        // Comes first because nothing below can start without both programs.
        if (!test::XvfbServer::available() || !test::PrivateSessionBus::available())
            QSKIP("Xvfb or dbus-daemon is not installed");
        test::IsolatedHome home;
        test::XvfbServer xvfb;
        QVERIFY(xvfb.start());
        test::PrivateSessionBus bus;
        QVERIFY(bus.start());
        // The order counts: the display and the bus must be up before their addresses go into the
        // app's environment, and the watcher before the app that looks for it. Locals are
        // destroyed in reverse, so the app goes before the servers it is connected to.
        test::TestStatusNotifierWatcher watcher(bus);
        QVERIFY(watcher.start());

        QProcessEnvironment env = test::AppProcess::bareEnvironment();
        env.insert(QStringLiteral("DISPLAY"), xvfb.display());
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
        test::AppProcess app(env);
        QVERIFY2(app.waitForColdLaunch(), app.process().readAllStandardError().constData());
        // Waits with the event loop turning, since the registration arrives from another process.
        QTRY_COMPARE_WITH_TIMEOUT(watcher.registrations.size(), 1, 20000);

        // The app is another process: blocking reads are fine here.
        const test::TestStatusNotifierWatcher::Registration registration =
            watcher.registrations.first();
        QDBusConnection host = bus.connect();
        const auto read = [&](const QString &name) {
            // An error reply has no variant as its first argument, so a failed read of Id gives an
            // empty string and the comparison fails.
            const QDBusMessage reply = host.call(
                QDBusMessage::createMethodCall(
                    registration.service, QStringLiteral("/StatusNotifierItem"),
                    QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"))
                << QStringLiteral("org.kde.StatusNotifierItem") << name);
            return reply.arguments().value(0).value<QDBusVariant>().variant();
        };
        QCOMPARE(read(QStringLiteral("Id")).toString(), QStringLiteral("org.quenrow.Quenrow"));
        SniToolTip toolTip;
        // A D-Bus structure arrives as a QDBusArgument still to be unpacked, which the operator
        // for SniToolTip does.
        read(QStringLiteral("ToolTip")).value<QDBusArgument>() >> toolTip;
        QCOMPARE(toolTip.title, QStringLiteral("Quenrow"));
        QCOMPARE(watcher.registrations.size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestTrayOnSessionBus)
#include "tst_TrayOnSessionBus.moc"
