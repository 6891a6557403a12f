// The loopback API in the running app: started by quenrow://api-start, and its
// endpoint.json gone on every way the app ends except being killed, after which
// the next launch removes it.

#include "AppProcess.h"
#include "IsolatedHome.h"
#include "TestPaths.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <csignal>

using namespace quenrow;

namespace {

QString endpointFile(const test::IsolatedHome &home)
{
    return home.dataRoot() + QStringLiteral("/endpoint.json");
}

QProcessEnvironment offscreen()
{
    QProcessEnvironment env = test::AppProcess::bareEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}

// Waits for the port line and returns the port; 0 when it never came.
int waitForListening(test::AppProcess &app)
{
    static const QRegularExpression line(
        QStringLiteral("^Quenrow API listening on 127\\.0\\.0\\.1:([0-9]+)$"));
    int port = 0;
    (void)QTest::qWaitFor(
        [&] {
            for (const QString &text : app.stdoutLines()) {
                if (const auto match = line.match(text); match.hasMatch())
                    port = match.captured(1).toInt();
            }
            return port != 0 || app.process().state() == QProcess::NotRunning;
        },
        20000);
    return port;
}

QByteArray run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(20000))
        return {};
    return process.readAllStandardOutput();
}

} // namespace

class TestApiLifecycle : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void startedByUrlAndRemovedOnTermination_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGINT") << SIGINT;
    }

    void startedByUrlAndRemovedOnTermination()
    {
        QFETCH(int, signalNumber);
        test::IsolatedHome home;
        test::AppProcess app(offscreen(), {QStringLiteral("quenrow://api-start")});
        const int port = waitForListening(app);
        QVERIFY2(port > 0, qPrintable(app.stderrLines().join(u'\n')));
        QVERIFY(app.stdoutLines().contains(QStringLiteral("Quenrow URL: api-start")));

        QFile file(endpointFile(home));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QJsonObject endpoint = QJsonDocument::fromJson(file.readAll()).object();
        QCOMPARE(endpoint.value(QStringLiteral("host")).toString(), QStringLiteral("127.0.0.1"));
        QCOMPARE(endpoint.value(QStringLiteral("port")).toInt(), port);
        QCOMPARE(endpoint.value(QStringLiteral("version")).toInt(), 1);
        file.close();

        const QByteArray health =
            run(QStringLiteral("curl"),
                {QStringLiteral("-s"), QStringLiteral("http://127.0.0.1:%1/v1/health").arg(port)});
        QCOMPARE(health, QByteArray(R"({"ok":true,"service":"quenrow","version":1})"));
        // Listening on the loopback address only.
        const QString listening = QString::fromUtf8(
            run(QStringLiteral("ss"),
                {QStringLiteral("-Hltn"), QStringLiteral("sport = :%1").arg(port)}));
        const QStringList sockets = listening.split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(sockets.size(), 1);
        QVERIFY2(sockets.first().contains(QStringLiteral("127.0.0.1:%1").arg(port)),
                 qPrintable(listening));

        QVERIFY(::kill(pid_t(app.process().processId()), signalNumber) == 0);
        QVERIFY(app.process().waitForFinished(2000));
        QCOMPARE(app.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.process().exitCode(), 0);
        QVERIFY(!QFile::exists(endpointFile(home)));
    }

    void aKilledRunsFileGoesAtTheNextLaunch()
    {
        test::IsolatedHome home;
        {
            test::AppProcess app(offscreen(), {QStringLiteral("quenrow://api-start")});
            QVERIFY(waitForListening(app) > 0);
            app.process().kill();
            QVERIFY(app.process().waitForFinished(20000));
        }
        QVERIFY(QFile::exists(endpointFile(home)));

        test::AppProcess next(offscreen());
        QVERIFY2(next.waitForColdLaunch(), next.process().readAllStandardError().constData());
        QVERIFY(!QFile::exists(endpointFile(home)));
    }

    void aSecondLaunchLeavesTheFileAndHandsItsUrlOver()
    {
        test::IsolatedHome home;
        test::AppProcess app(offscreen(), {QStringLiteral("quenrow://api-start")});
        QVERIFY(waitForListening(app) > 0);
        QFile file(endpointFile(home));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray before = file.readAll();
        file.close();

        QProcess second;
        second.setProcessEnvironment(offscreen());
        second.start(quenrow::test::appBinary(), {QStringLiteral("quenrow://api-start")});
        QVERIFY(second.waitForFinished(20000));
        QCOMPARE(second.exitCode(), 0);

        // The running app answers the handed-over command with the same port.
        QTRY_COMPARE(app.stdoutLines().filter(QStringLiteral("Quenrow API listening")).size(), 2);
        const QStringList ports = app.stdoutLines().filter(QStringLiteral("Quenrow API listening"));
        QCOMPARE(ports.at(0), ports.at(1));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), before);
    }
};

QTEST_GUILESS_MAIN(TestApiLifecycle)
#include "tst_ApiLifecycle.moc"
