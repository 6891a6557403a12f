#include "AppProcess.h"
#include "IsolatedHome.h"
#include "LogCapture.h"
#include "TestPaths.h"
#include "app/SingleInstance.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <cstring>
#include <grp.h>
#include <memory>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace quenrow;

namespace {

// Another local user; only root can act as them.
constexpr uid_t otherUid = 65534;

bool handedOver(const Result<bool, QString> &result)
{
    return result.ok() && result.value();
}

bool setMode(const QString &path, mode_t mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

bool giveAway(const QString &path)
{
    return ::lchown(QFile::encodeName(path).constData(), otherUid, otherUid) == 0;
}

// Shows that nothing connected to `server` before now: a probe that does connect
// must be the only connection waiting.
bool noConnectionBefore(QLocalServer &server)
{
    QLocalSocket probe;
    probe.connectToServer(server.fullServerName());
    if (!probe.waitForConnected(2000) || !server.waitForNewConnection(2000))
        return false;
    delete server.nextPendingConnection();
    return !server.hasPendingConnections();
}

// Runs `arguments` as the other user.
QProcess *startAsOtherUser(const QProcessEnvironment &env, const QStringList &arguments)
{
    auto *process = new QProcess;
    process->setProcessEnvironment(env);
    process->start(QStringLiteral("setpriv"),
                   QStringList {QStringLiteral("--reuid=%1").arg(otherUid),
                                QStringLiteral("--regid=%1").arg(otherUid),
                                QStringLiteral("--clear-groups")}
                       + arguments);
    return process;
}

} // namespace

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

    void withoutARuntimeFolderTheSocketLivesInOurOwnState()
    {
        test::IsolatedHome home;
        qunsetenv("XDG_RUNTIME_DIR");
        const QString path = SingleInstance::defaultSocketPath();
        QVERIFY2(path.startsWith(home.root() + QStringLiteral("/state/")), qPrintable(path));
        SingleInstance running(path);
        QVERIFY(handedOver(running.listen()));
        QCOMPARE(QFileInfo(QFileInfo(path).absolutePath()).permissions() & 0x0077, 0);
    }

    void handOffWithoutARunningInstanceFails()
    {
        test::IsolatedHome home;
        const auto result = SingleInstance::handOff(SingleInstance::defaultSocketPath(), {}, 200);
        QVERIFY(result.ok() && !result.value());
    }

    void argumentsReachTheRunningInstance()
    {
        test::IsolatedHome home;
        const QString path = SingleInstance::defaultSocketPath();
        SingleInstance running(path);
        QVERIFY(handedOver(running.listen()));
        QSignalSpy received(&running, &SingleInstance::argumentsReceived);

        const QStringList arguments {QStringLiteral("quenrow://record-now"),
                                     QStringLiteral("näive \"quoted\"\nline")};
        // The second process blocks while it hands off; here a worker thread does.
        std::atomic<int> outcome = -1;
        std::thread second([&] { outcome = handedOver(SingleInstance::handOff(path, arguments)); });
        QTRY_COMPARE(received.count(), 1);
        QCOMPARE(received.first().first().toStringList(), arguments);
        QTRY_VERIFY(outcome != -1);
        second.join();
        QCOMPARE(outcome.load(), 1);
    }

    void aHandOverIsCutToItsBound_data()
    {
        QTest::addColumn<bool>("throughHandOff");
        QTest::newRow("a second launch cuts before sending") << true;
        QTest::newRow("the running instance cuts what it reads") << false;
    }

    void aHandOverIsCutToItsBound()
    {
        QFETCH(bool, throughHandOff);
        test::IsolatedHome home;
        const QString path = SingleInstance::defaultSocketPath();
        SingleInstance running(path);
        QVERIFY(handedOver(running.listen()));
        QSignalSpy received(&running, &SingleInstance::argumentsReceived);
        test::LogCapture log;

        // 70 arguments, the first three beyond 8 KiB: one of two-byte characters whose
        // last one straddles the limit, two of control characters, which the message
        // carries escaped at six times their size (together past 64 KiB).
        QStringList arguments {QStringLiteral("quenrow://stop?") + QString(5000, QChar(0xe9)),
                               QString(9000, QChar(0x01)), QString(9000, QChar(0x1f))};
        for (int i = 3; i < 70; ++i)
            arguments << QStringLiteral("quenrow://record-now?%1").arg(i);
        std::atomic<int> outcome = -1;
        std::thread second;
        QLocalSocket client;
        if (throughHandOff) {
            second = std::thread(
                [&] { outcome = handedOver(SingleInstance::handOff(path, arguments)); });
        } else {
            client.connectToServer(path);
            QVERIFY(client.waitForConnected(2000));
            client.write(
                QJsonDocument(QJsonArray::fromStringList(arguments)).toJson(QJsonDocument::Compact)
                + '\n');
        }
        QTRY_COMPARE(received.count(), 1);
        if (second.joinable()) {
            QTRY_VERIFY(outcome != -1);
            second.join();
            QCOMPARE(outcome.load(), 1);
        }

        const QStringList got = received.first().first().toStringList();
        QCOMPARE(got.size(), SingleInstance::maxArguments);
        QCOMPARE(got.mid(3), arguments.mid(3, SingleInstance::maxArguments - 3));
        // 15 ASCII bytes and 4088 whole two-byte characters; the one at the limit goes.
        QCOMPARE(got.at(0), arguments.at(0).left(15 + 4088));
        QCOMPARE(got.at(1), arguments.at(1).left(SingleInstance::maxArgumentBytes));
        QCOMPARE(got.at(2), arguments.at(2).left(SingleInstance::maxArgumentBytes));
        QCOMPARE(log.messages(QStringLiteral("SingleInstance")).size(), 1);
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
        QVERIFY(handedOver(running.listen()));
    }

    void garbageFromAClientIsIgnored_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QStringList>("arguments"); // empty: nothing arrives
        QTest::newRow("not JSON") << QByteArray("{not json\n") << QStringList();
        QTest::newRow("not an array")
            << QByteArray("{\"a\": \"quenrow://stop\"}\n") << QStringList();
        QTest::newRow("values other than strings")
            << QByteArray("[1, \"quenrow://stop\", null, true, {}, [\"x\"], \"\"]\n")
            << QStringList {"quenrow://stop", ""};
    }

    void garbageFromAClientIsIgnored()
    {
        QFETCH(QByteArray, message);
        QFETCH(QStringList, arguments);

        test::IsolatedHome home;
        const QString path = SingleInstance::defaultSocketPath();
        SingleInstance running(path);
        QVERIFY(handedOver(running.listen()));
        QSignalSpy received(&running, &SingleInstance::argumentsReceived);
        QLocalSocket client;
        client.connectToServer(path);
        QVERIFY(client.waitForConnected(1000));
        client.write(message);
        QTRY_COMPARE(client.state(), QLocalSocket::UnconnectedState);
        if (arguments.isEmpty()) {
            // The server closing the connection is the barrier: the message was read.
            QCOMPARE(received.count(), 0);
            return;
        }
        QTRY_COMPARE(received.count(), 1);
        QCOMPARE(received.first().first().toStringList(), arguments);
    }

    void refusesWhatAnotherUserCouldControl_data()
    {
        QTest::addColumn<bool>("fallback");
        QTest::addColumn<bool>("foreignFolder");
        QTest::addColumn<bool>("foreignSocket");
        QTest::addColumn<int>("folderMode");
        QTest::addColumn<QString>("reason");
        QTest::newRow("folder open to others")
            << false << false << false << 0777 << "is open to other users";
        QTest::newRow("another user's folder with their socket")
            << false << true << true << 0777 << "belongs to another user";
        QTest::newRow("another user's socket in our folder")
            << false << false << true << 0700 << "belongs to another user";
        QTest::newRow("another user's fallback folder")
            << true << true << false << 0777 << "belongs to another user";
        QTest::newRow("another user's fallback folder with their socket")
            << true << true << true << 0777 << "belongs to another user";
    }

    void refusesWhatAnotherUserCouldControl()
    {
        QFETCH(bool, fallback);
        QFETCH(bool, foreignFolder);
        QFETCH(bool, foreignSocket);
        QFETCH(int, folderMode);
        QFETCH(QString, reason);
        if ((foreignFolder || foreignSocket) && ::geteuid() != 0)
            QSKIP("only root can give a folder or socket to another user");
        test::IsolatedHome home;
        if (fallback)
            qunsetenv("XDG_RUNTIME_DIR");
        const QString path = SingleInstance::defaultSocketPath();
        const QString folder = QFileInfo(path).absolutePath();
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(setMode(folder, 0700));
        // The other user's copy, listening first.
        QLocalServer squatter;
        squatter.setSocketOptions(QLocalServer::WorldAccessOption);
        if (foreignSocket) {
            QVERIFY(squatter.listen(path));
            QVERIFY(giveAway(path));
        }
        if (foreignFolder)
            QVERIFY(giveAway(folder));
        QVERIFY(setMode(folder, mode_t(folderMode)));

        const auto handOff = SingleInstance::handOff(path, {QStringLiteral("quenrow://stop")});
        if (foreignSocket) {
            QVERIFY(!handOff.ok());
            QVERIFY2(handOff.error().contains(reason), qPrintable(handOff.error()));
            QVERIFY(noConnectionBefore(squatter));
        }
        SingleInstance running(path);
        const auto listening = running.listen();
        QVERIFY(!listening.ok());
        QVERIFY2(listening.error().contains(reason), qPrintable(listening.error()));
        if (foreignSocket)
            QVERIFY(noConnectionBefore(squatter)); // still theirs, not replaced
        else
            QVERIFY(!QFileInfo::exists(path));

        // The app says so in one line, starts nothing and hands nothing over.
        QProcess app;
        app.setProcessEnvironment(test::AppProcess::bareEnvironment());
        app.start(quenrow::test::appBinary(), {QStringLiteral("quenrow://record-now")});
        QVERIFY(app.waitForFinished(20000));
        QCOMPARE(app.exitCode(), 1);
        const QStringList errors =
            QString::fromUtf8(app.readAllStandardError()).split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.first().startsWith(QStringLiteral("Quenrow: cannot start: ") + folder)
                     && errors.first().contains(reason),
                 qPrintable(errors.first()));
        if (foreignSocket)
            QVERIFY(noConnectionBefore(squatter));
    }

    void peersOfAnotherUserAreRefused()
    {
        if (::geteuid() != 0)
            QSKIP("only root can act as another user");
        test::IsolatedHome home;
        // The other user must be able to reach the folders at all.
        QVERIFY(setMode(home.root(), 0711));
        const QString path = SingleInstance::defaultSocketPath();
        QVERIFY(setMode(home.runtimeDir(), 0700));

        {
            // Their process connects to our running copy: it is cut off unheard.
            SingleInstance running(path);
            QVERIFY(handedOver(running.listen()));
            QSignalSpy received(&running, &SingleInstance::argumentsReceived);
            QVERIFY(setMode(home.runtimeDir(), 0711));
            QVERIFY(setMode(path, 0777));
            // Built before the fork: the child may only make system calls, since the
            // parent has threads and an allocation there can deadlock.
            sockaddr_un address {};
            address.sun_family = AF_UNIX;
            const QByteArray native = QFile::encodeName(path);
            std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
            const pid_t child = ::fork();
            if (child == 0) {
                if (::setgroups(0, nullptr) != 0 || ::setresgid(otherUid, otherUid, otherUid) != 0
                    || ::setresuid(otherUid, otherUid, otherUid) != 0)
                    ::_exit(2);
                const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
                if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
                    ::_exit(3);
                const char message[] = "[\"quenrow://record-now\"]\n";
                if (::write(fd, message, sizeof message - 1) != ssize_t(sizeof message - 1))
                    ::_exit(4);
                char byte;
                while (::read(fd, &byte, 1) > 0) { }
                ::_exit(0);
            }
            QVERIFY(child > 0);
            // QTRY_VERIFY evaluates its expression once more after success, and a
            // second waitpid() on a reaped child fails: keep the first answer.
            int status = 0;
            pid_t reaped = 0;
            QTRY_VERIFY((reaped = reaped ? reaped : ::waitpid(child, &status, WNOHANG)) == child);
            QVERIFY(WIFEXITED(status));
            QCOMPARE(WEXITSTATUS(status), 0);
            QVERIFY(setMode(home.runtimeDir(), 0700));
            // Our own launch gets through after it, and is the only one heard.
            std::atomic<int> outcome = -1;
            std::thread second([&] {
                outcome = handedOver(SingleInstance::handOff(path, {QStringLiteral("ours")}));
            });
            QTRY_COMPARE(received.count(), 1);
            QCOMPARE(received.first().first().toStringList(), QStringList {QStringLiteral("ours")});
            QTRY_VERIFY(outcome != -1);
            second.join();
        }

        // Our launch finds their process at the end of a socket it may use: it hands
        // nothing over. (Here the other user is the one launching and we answer.)
        QVERIFY(setMode(home.runtimeDir(), 0700));
        QVERIFY(giveAway(home.runtimeDir()));
        QLocalServer answering;
        QVERIFY(answering.listen(path));
        QVERIFY(giveAway(path));
        QProcessEnvironment env = test::AppProcess::bareEnvironment();
        std::unique_ptr<QProcess> app(startAsOtherUser(
            env, {quenrow::test::appBinary(), QStringLiteral("quenrow://record-now")}));
        QVERIFY(answering.waitForNewConnection(20000));
        std::unique_ptr<QLocalSocket> connection(answering.nextPendingConnection());
        QVERIFY(app->waitForFinished(20000));
        QCOMPARE(app->exitCode(), 1);
        const QStringList errors =
            QString::fromUtf8(app->readAllStandardError()).split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.first().contains(QStringLiteral("another user's process")),
                 qPrintable(errors.first()));
        QTRY_COMPARE(connection->state(), QLocalSocket::UnconnectedState);
        QCOMPARE(connection->readAll(), QByteArray());
    }
};

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_SingleInstance.moc"
