#include "IsolatedHome.h"
#include "app/SingleInstance.h"

#include <QFile>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <thread>

using namespace quenrow;

class TestSingleInstance : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void socketLivesInTheRuntimeFolder()
    {
        test::IsolatedHome home;
        QCOMPARE(SingleInstance::defaultSocketPath(),
                 home.runtimeDir() + QStringLiteral("/org.quenrow.Quenrow"));
    }

    void handOffWithoutARunningInstanceFails()
    {
        test::IsolatedHome home;
        QVERIFY(!SingleInstance::handOff(SingleInstance::defaultSocketPath(), {}, 200));
    }

    void argumentsReachTheRunningInstance()
    {
        test::IsolatedHome home;
        const QString path = SingleInstance::defaultSocketPath();
        SingleInstance running(path);
        QVERIFY(running.listen());
        QSignalSpy received(&running, &SingleInstance::argumentsReceived);

        const QStringList arguments {QStringLiteral("quenrow://record-now"),
                                     QStringLiteral("näive \"quoted\"\nline")};
        // The second process blocks while it hands off; here a worker thread does.
        std::atomic<int> outcome = -1;
        std::thread second([&] { outcome = SingleInstance::handOff(path, arguments) ? 1 : 0; });
        QTRY_COMPARE(received.count(), 1);
        QCOMPARE(received.first().first().toStringList(), arguments);
        QTRY_VERIFY(outcome != -1);
        second.join();
        QCOMPARE(outcome.load(), 1);
    }

    void staleSocketIsReplaced()
    {
        test::IsolatedHome home;
        const QString path = SingleInstance::defaultSocketPath();
        {
            QFile stale(path);
            QVERIFY(stale.open(QIODevice::WriteOnly));
        }
        SingleInstance running(path);
        QVERIFY(running.listen());
    }

    void garbageFromAClientIsIgnored()
    {
        test::IsolatedHome home;
        const QString path = SingleInstance::defaultSocketPath();
        SingleInstance running(path);
        QVERIFY(running.listen());
        QSignalSpy received(&running, &SingleInstance::argumentsReceived);
        QLocalSocket client;
        client.connectToServer(path);
        QVERIFY(client.waitForConnected(1000));
        client.write("{not json\n");
        QTRY_COMPARE(client.state(), QLocalSocket::UnconnectedState);
        QCOMPARE(received.count(), 0);
    }
};

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_SingleInstance.moc"
