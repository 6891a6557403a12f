/*
 * Checks that LogindSleepMonitor turns logind's PrepareForSleep into willSleep and didWake, and
 * ignores the same signal from another sender. The test owns logind's name on a private bus before
 * it builds the monitor, then sends signals from that connection and from an impostor's. Counts
 * are polled because the signals arrive through the event loop.
 */
#include "PrivateSessionBus.h"
#include "platform/power/LogindSleepMonitor.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QSignalSpy>
#include <QTest>

using namespace quenrow;

namespace {

// logind sends true before the system sleeps and false after it has woken.
QDBusMessage prepareForSleep(bool start)
{
    QDBusMessage signal = QDBusMessage::createSignal(
        QStringLiteral("/org/freedesktop/login1"), QStringLiteral("org.freedesktop.login1.Manager"),
        QStringLiteral("PrepareForSleep"));
    signal << start;
    return signal;
}

} // namespace

class TestLogindSleepMonitor : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void followsLogindsPrepareForSleepOnly()
    {
        test::PrivateSessionBus bus;
        QVERIFY(bus.start());
        QDBusConnection logind = bus.connect();
        QVERIFY(logind.registerService(QStringLiteral("org.freedesktop.login1")));

        LogindSleepMonitor monitor(bus.connect());
        QVERIFY(monitor.isConnected());
        QSignalSpy sleeps(&monitor, &SleepMonitor::willSleep);
        QSignalSpy wakes(&monitor, &SleepMonitor::didWake);

        QVERIFY(logind.send(prepareForSleep(true)));
        QTRY_COMPARE(sleeps.count(), 1);
        QVERIFY(logind.send(prepareForSleep(false)));
        QTRY_COMPARE(wakes.count(), 1);

        // The same signal from anyone else is not logind's.
        QDBusConnection impostor = bus.connect();
        QVERIFY(impostor.send(prepareForSleep(false)));
        // A round trip on the impostor's connection: the bus has routed its
        // signal before logind's next one.
        QVERIFY(
            impostor.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.login1")));
        QVERIFY(logind.send(prepareForSleep(true)));
        QTRY_COMPARE(sleeps.count(), 2);
        // A heeded impostor would have made this 2, since its signal was routed before the sleep
        // just counted.
        QCOMPARE(wakes.count(), 1);
    }
};

QTEST_GUILESS_MAIN(TestLogindSleepMonitor)
#include "tst_LogindSleepMonitor.moc"
