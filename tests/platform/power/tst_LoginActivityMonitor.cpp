/*
 * Checks that LoginActivityMonitor reports our login session turning inactive, by playing logind
 * on a private bus. The fake manager answers the lookup of the session by pid; the monitor then
 * emits following and reacts to property changes at the returned path. Fake, impostor and monitor
 * use separate connections, so the bus sees different senders. The fake's name and object must be
 * registered before the monitor is built, and its answers need this thread's event loop to run.
 */
#include "PrivateSessionBus.h"
#include "platform/power/LoginActivityMonitor.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QSignalSpy>
#include <QTest>

using namespace quenrow;

namespace {

// Returned by the fake manager and used as the source path of the signals, so both speak of the
// same session.
const QString sessionPath = QStringLiteral("/org/freedesktop/login1/session/_32");

QDBusMessage propertiesChanged(const QString &interface, const QVariantMap &changed)
{
    QDBusMessage signal =
        QDBusMessage::createSignal(sessionPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                   QStringLiteral("PropertiesChanged"));
    // The third argument lists invalidated properties. It is empty here, but the signal's
    // signature needs it.
    signal << interface << changed << QStringList();
    return signal;
}

// logind's manager, as far as finding our session goes.
class FakeManager : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public Q_SLOTS:
    QDBusObjectPath GetSessionByPID(quint32 pid)
    {
        // Kept so that the test can tell the monitor asked about its own process.
        askedFor = pid;
        return QDBusObjectPath(sessionPath);
    }

public:
    quint32 askedFor = 0;
};

} // namespace

class TestLoginActivityMonitor : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void signalsWhenOurSessionTurnsInactive()
    {
        test::PrivateSessionBus bus;
        QVERIFY(bus.start());
        QDBusConnection logind = bus.connect();
        QVERIFY(logind.registerService(QStringLiteral("org.freedesktop.login1")));
        FakeManager manager;
        QVERIFY(logind.registerObject(QStringLiteral("/org/freedesktop/login1"), &manager,
                                      QDBusConnection::ExportAllSlots));

        LoginActivityMonitor monitor(bus.connect());
        // Attached after construction and still in time, because the lookup's answer arrives only
        // once wait() runs the event loop.
        QSignalSpy following(&monitor, &LoginActivityMonitor::following);
        QVERIFY(following.wait());
        QCOMPARE(manager.askedFor, quint32(QCoreApplication::applicationPid()));
        QCOMPARE(monitor.sessionPath(), sessionPath);
        QSignalSpy resigned(&monitor, &LoginActivityMonitor::sessionResignedActive);

        const QString session = QStringLiteral("org.freedesktop.login1.Session");
        // Neither turning active, another property, another interface nor a
        // wrong type counts; the impostor's signal is not logind's.
        QDBusConnection impostor = bus.connect();
        QVERIFY(impostor.send(propertiesChanged(session, {{QStringLiteral("Active"), false}})));
        QVERIFY(logind.send(propertiesChanged(session, {{QStringLiteral("Active"), true}})));
        QVERIFY(logind.send(propertiesChanged(session, {{QStringLiteral("IdleHint"), false}})));
        QVERIFY(logind.send(propertiesChanged(QStringLiteral("org.freedesktop.login1.User"),
                                              {{QStringLiteral("Active"), false}})));
        // An int 0 in a QVariant converts to false, so this change is ignored only if the type is
        // checked as well.
        QVERIFY(logind.send(propertiesChanged(session, {{QStringLiteral("Active"), 0}})));
        QVERIFY(
            impostor.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.login1")));
        // The barrier: logind's own change arrives after all of them.
        QVERIFY(logind.send(propertiesChanged(
            session, {{QStringLiteral("Active"), false}, {QStringLiteral("State"), "online"}})));
        QVERIFY(resigned.wait());
        QCOMPARE(resigned.count(), 1);
    }

    // An empty child list is taken as the sign that the lookup is over, so a monitor that kept a
    // permanent child object would time out here. After that, following must not have been emitted
    // and the path must still be empty.
    void withoutLogindNothingIsFollowed()
    {
        test::PrivateSessionBus bus;
        QVERIFY(bus.start());
        LoginActivityMonitor monitor(bus.connect());
        QSignalSpy following(&monitor, &LoginActivityMonitor::following);
        // The lookup fails at once: nobody owns the name.
        QTRY_VERIFY(monitor.findChildren<QObject *>().isEmpty());
        QCOMPARE(following.count(), 0);
        QVERIFY(monitor.sessionPath().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestLoginActivityMonitor)
#include "tst_LoginActivityMonitor.moc"
