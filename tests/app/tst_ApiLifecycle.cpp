// The loopback API in the running app: started by quenrow://api-start, and its
// endpoint.json gone on every way the app ends except being killed, after which
// the next launch removes it and its instance tells the server from an impostor.

#include "AppProcess.h"
#include "IsolatedHome.h"
#include "LoopbackHttpServer.h"
#include "TestPaths.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace quenrow;

namespace {

QString endpointFile(const test::IsolatedHome &home)
{
    return home.dataRoot() + QStringLiteral("/endpoint.json");
}

// The offscreen platform plugin lets the GUI app run without a display.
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
            // All lines so far are scanned on each poll, before the process state is looked at, so
            // a port line printed just before an exit is still found.
            for (const QString &text : app.stdoutLines()) {
                if (const auto match = line.match(text); match.hasMatch())
                    port = match.captured(1).toInt();
            }
            // An app that has ended stops the wait at once; the full 20 seconds pass only if it
            // runs on without printing the line.
            return port != 0 || app.process().state() == QProcess::NotRunning;
        },
        20000);
    return port;
}

// Gives an empty string if the file cannot be read or names no instance, so callers must check for
// that before comparing.
QString instanceIn(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll())
        .object()
        .value(QStringLiteral("instance"))
        .toString();
}

// A process of its own holding `count` connections to the port, each dripping a
// request head that never ends, one byte a second, until it is killed. Returns once
// all are connected.
pid_t startDrippers(int port, int count)
{
    // The child writes one byte into this pipe once its connections are made, and the parent
    // blocks until it comes.
    int ready[2];
    if (::pipe(ready) != 0)
        return -1;
    // From here the parent takes the branch below and returns; the child goes on past it and never
    // returns.
    const pid_t child = ::fork();
    if (child != 0) {
        ::close(ready[1]);
        char byte = 0;
        // The parent has closed its own write end by now, so if the child dies early, read()
        // returns 0 instead of blocking for good. A failed fork gives -1 and skips the read.
        const bool connected = child > 0 && ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
        return connected ? child : -1;
    }
    // Only plain system calls from here: the parent has threads.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // A fixed array avoids allocating memory after the fork. Both loops stop at 64, so a larger
    // count is cut to that.
    int sockets[64];
    for (int i = 0; i < count && i < 64; ++i) {
        sockets[i] = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(quint16(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(sockets[i], reinterpret_cast<sockaddr *>(&address), sizeof(address));
        // The last header line is left open, so the server keeps waiting for the rest of the
        // request. The size minus one leaves out the terminating zero.
        const char head[] = "GET /v1/health HTTP/1.1\r\nX-Drip: ";
        ::send(sockets[i], head, sizeof(head) - 1, MSG_NOSIGNAL);
    }
    [[maybe_unused]] const ssize_t told = ::write(ready[1], "r", 1);
    // Leaving this loop would let the child run on into the parent's test code; it ends only by
    // being killed.
    for (;;) {
        ::sleep(1);
        // MSG_NOSIGNAL turns a connection closed by the server into a plain error, so the child is
        // not ended by SIGPIPE.
        for (int i = 0; i < count && i < 64; ++i)
            ::send(sockets[i], "x", 1, MSG_NOSIGNAL);
    }
}

// Kills and reaps the child when the test ends, however it ends.
struct ChildGuard
{
    pid_t pid;
    ~ChildGuard()
    {
        // The check is needed because startDrippers() reports failure as -1, and kill() with -1
        // would signal every process the user may signal.
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

// Gives empty output if the program cannot be started or takes over 20 seconds. The exit code is
// not looked at, so callers judge by the output.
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
        // Opened without waiting: the file must already be there when the port line is out.
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QJsonObject endpoint = QJsonDocument::fromJson(file.readAll()).object();
        QCOMPARE(endpoint.value(QStringLiteral("host")).toString(), QStringLiteral("127.0.0.1"));
        QCOMPARE(endpoint.value(QStringLiteral("port")).toInt(), port);
        QCOMPARE(endpoint.value(QStringLiteral("version")).toInt(), 1);
        QCOMPARE(endpoint.value(QStringLiteral("pid")).toInteger(), app.process().processId());
        file.close();

        const QByteArray health =
            run(QStringLiteral("curl"),
                {QStringLiteral("-s"), QStringLiteral("http://127.0.0.1:%1/v1/health").arg(port)});
        // The instance in the answer must equal the one in endpoint.json; that is what ties the
        // file to this server.
        QCOMPARE(health,
                 QStringLiteral(R"({"instance":"%1","ok":true,"service":"quenrow","version":1})")
                     .arg(endpoint.value(QStringLiteral("instance")).toString())
                     .toUtf8());
        // Listening on the loopback address only.
        const QString listening = QString::fromUtf8(
            run(QStringLiteral("ss"),
                {QStringLiteral("-Hltn"), QStringLiteral("sport = :%1").arg(port)}));
        const QStringList sockets = listening.split(u'\n', Qt::SkipEmptyParts);
        // ss prints one line per listening socket, without a header here, so a second line would
        // mean the port is also open on another address.
        QCOMPARE(sockets.size(), 1);
        QVERIFY2(sockets.first().contains(QStringLiteral("127.0.0.1:%1").arg(port)),
                 qPrintable(listening));

        QVERIFY(::kill(pid_t(app.process().processId()), signalNumber) == 0);
        QVERIFY(app.process().waitForFinished(2000));
        // A normal exit with code 0 shows that the app handled the signal and shut down by itself,
        // instead of being ended by it.
        QCOMPARE(app.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.process().exitCode(), 0);
        QVERIFY(!QFile::exists(endpointFile(home)));
    }

    void slowClientsDoNotHoldUpTermination()
    {
        test::IsolatedHome home;
        test::AppProcess app(offscreen(), {QStringLiteral("quenrow://api-start")});
        const int port = waitForListening(app);
        QVERIFY(port > 0);
        // Declared after the app and therefore destroyed before it, so the drippers are still
        // connected while the app shuts down.
        const ChildGuard drippers {startDrippers(port, 8)};
        QVERIFY(drippers.pid > 0);
        // The server took their connections in before it answers a request behind them.
        const QByteArray health =
            run(QStringLiteral("curl"),
                {QStringLiteral("-s"), QStringLiteral("http://127.0.0.1:%1/v1/health").arg(port)});
        QVERIFY(health.contains("\"ok\":true"));

        QVERIFY(::kill(pid_t(app.process().processId()), SIGTERM) == 0);
        // The drippers' requests never end, so a shutdown that waited for them would not finish
        // within these 2 seconds.
        QVERIFY(app.process().waitForFinished(2000));
        QVERIFY(!QFile::exists(endpointFile(home)));
    }

    void anAbortRemovesTheFile()
    {
        test::IsolatedHome home;
        test::AppProcess app(offscreen(), {QStringLiteral("quenrow://api-start")});
        QVERIFY(waitForListening(app) > 0);
        // Without this check the test would also pass if the file had never been written.
        QVERIFY(QFile::exists(endpointFile(home)));
        QVERIFY(::kill(pid_t(app.process().processId()), SIGABRT) == 0);
        QVERIFY(app.process().waitForFinished(20000));
        // The app still has to die of the signal: removing the file must not turn the abort into a
        // normal exit.
        QCOMPARE(app.process().exitStatus(), QProcess::CrashExit);
        QVERIFY(!QFile::exists(endpointFile(home)));
    }

    void aKilledRunsFileGoesAtTheNextLaunch()
    {
        test::IsolatedHome home;
        int port = 0;
        {
            test::AppProcess app(offscreen(), {QStringLiteral("quenrow://api-start")});
            port = waitForListening(app);
            QVERIFY(port > 0);
            // On Linux this sends SIGKILL, which a process cannot catch, so the file stays behind.
            app.process().kill();
            QVERIFY(app.process().waitForFinished(20000));
        }
        QVERIFY(QFile::exists(endpointFile(home)));

        // Someone else takes the port: its health answer cannot name our instance.
        const QString instance = instanceIn(endpointFile(home));
        // An answer without an instance reads as an empty string, so the comparison below proves
        // something only if ours is not empty.
        QVERIFY(!instance.isEmpty());
        {
            test::LoopbackHttpServer impostor;
            impostor.server().Get(
                "/v1/health", [](const httplib::Request &, httplib::Response &response) {
                    response.set_content(R"({"ok":true,"service":"quenrow","version":1})",
                                         "text/plain; charset=utf-8");
                });
            // The port of the dead run is taken over on purpose, since endpoint.json still points
            // to it.
            QVERIFY(impostor.start(port));
            const QJsonObject answer =
                QJsonDocument::fromJson(
                    run(QStringLiteral("curl"),
                        {QStringLiteral("-s"),
                         QStringLiteral("http://127.0.0.1:%1/v1/health").arg(port)}))
                    .object();
            QCOMPARE(answer.value(QStringLiteral("ok")).toBool(), true);
            QVERIFY(answer.value(QStringLiteral("instance")).toString() != instance);
        }

        // Launched without api-start: a newly started server would write its own endpoint.json and
        // hide whether the old one was removed.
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
        // The file holds the first app's pid and instance, so a rewrite by the second process
        // would change these bytes.
        const QByteArray before = file.readAll();
        file.close();

        QProcess second;
        second.setProcessEnvironment(offscreen());
        // It inherits the same home as the running app, finds that app there, hands the URL over
        // and ends with code 0.
        second.start(quenrow::test::appBinary(), {QStringLiteral("quenrow://api-start")});
        QVERIFY(second.waitForFinished(20000));
        QCOMPARE(second.exitCode(), 0);

        // The running app answers the handed-over command with the same port.
        QTRY_COMPARE(app.stdoutLines().filter(QStringLiteral("Quenrow API listening")).size(), 2);
        const QStringList ports = app.stdoutLines().filter(QStringLiteral("Quenrow API listening"));
        // The repeated command must not open a second server on another port.
        QCOMPARE(ports.at(0), ports.at(1));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), before);
    }
};

QTEST_GUILESS_MAIN(TestApiLifecycle)
#include "tst_ApiLifecycle.moc"
