// quenrow:// commands: which URLs are ours, the console line each logs, and that
// each command's action runs after open() returns.

#include "ConsoleCapture.h"
#include "app/UrlCommands.h"

#include <QSignalSpy>
#include <QTest>

using namespace quenrow;

// Each test calls open() on a fresh UrlCommands while the console is captured, then lets the
// queued actions run before it compares.
class TestUrlCommands : public QObject
{
    Q_OBJECT

private:
    // Runs what open() queued: a queued call posted after them arrives after them.
    static void runQueued(QObject *context)
    {
        // Qt delivers events posted to one object in the order they were posted, so context must
        // be the UrlCommands object that open() queued on.
        bool reached = false;
        QMetaObject::invokeMethod(
            context, [&reached] { reached = true; }, Qt::QueuedConnection);
        QTRY_VERIFY(reached);
    }

private Q_SLOTS:
    // Each row gives the URLs of a single open() call, the console lines in order and the actions
    // in the order they ran. Empty lists mean the URLs are passed over in silence.
    void linesAndActions_data()
    {
        QTest::addColumn<QStringList>("urls");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QStringList>("actions");

        QTest::newRow("record-now")
            << QStringList {"quenrow://record-now"} << QStringList {"Quenrow URL: record-now"}
            << QStringList {"record"};
        QTest::newRow("path and query are ignored")
            << QStringList {"quenrow://stop?reason=x", "quenrow://stop/now"}
            << QStringList {"Quenrow URL: stop", "Quenrow URL: stop"}
            << QStringList {"stop", "stop"};
        // Nothing is merged: two commands start the API twice. The listening lines come from the
        // actions, so both follow the two command lines.
        QTest::newRow("api-start twice")
            << QStringList {"quenrow://api-start", "quenrow://api-start"}
            << QStringList {"Quenrow URL: api-start", "Quenrow URL: api-start",
                            "Quenrow API listening on 127.0.0.1:4711",
                            "Quenrow API listening on 127.0.0.1:4711"}
            << QStringList {"api", "api"};
        // QUrl turns schemes and hosts into lower case, so this row and the one for the host Stop
        // hold only if the spelling as given is compared.
        QTest::newRow("scheme in capitals is not ours")
            << QStringList {"QUENROW://stop"} << QStringList {} << QStringList {};
        QTest::newRow("other schemes and plain arguments")
            << QStringList {"https://example.com/stop", "--verbose", "quenrowx://stop", ""}
            << QStringList {} << QStringList {};
        QTest::newRow("host with a capital")
            << QStringList {"quenrow://Stop"}
            << QStringList {"Quenrow URL: unknown host Stop in quenrow://Stop"} << QStringList {};
        // Raw control characters could steer the terminal or break the line in two, so they are
        // printed as \x and two digits. The newline stands after the slash and so shows only in
        // the full URL.
        QTest::newRow("controls in an unknown host are escaped")
            << QStringList {QStringLiteral("quenrow://\x1b[2Jx\u009b/\n")}
            << QStringList {"Quenrow URL: unknown host \\x1b[2Jx\\x9b in "
                            "quenrow://\\x1b[2Jx\\x9b/\\x0a"}
            << QStringList {};
        // In quenrow:stop the word is a path, not a host, so it does not count as the command and
        // the host prints as nil.
        QTest::newRow("no host") << QStringList {"quenrow:stop", "quenrow:///stop"}
                                 << QStringList {"Quenrow URL: unknown host nil in quenrow:stop",
                                                 "Quenrow URL: unknown host nil in quenrow:///stop"}
                                 << QStringList {};
        QTest::newRow("user and port around the host")
            << QStringList {"quenrow://me@stop:99/x"} << QStringList {"Quenrow URL: stop"}
            << QStringList {"stop"};
        // The https address drops out without a line and the fragment #f is ignored. The listening
        // line is last although api-start is second, because open() logs the command lines before
        // the actions run.
        QTest::newRow("mixed commands keep their order")
            << QStringList {"quenrow://stop", "https://x", "quenrow://api-start#f",
                            "quenrow://record-now"}
            << QStringList {"Quenrow URL: stop", "Quenrow URL: api-start",
                            "Quenrow URL: record-now", "Quenrow API listening on 127.0.0.1:4711"}
            << QStringList {"stop", "api", "record"};
        // api-pair only logs its notice and queues no action, and the command after it still runs.
        QTest::newRow("api-pair, then record-now")
            << QStringList {"quenrow://api-pair", "quenrow://record-now"}
            << QStringList {"Quenrow URL: api-pair only available in DEBUG builds; use "
                            "Connected Apps in Settings",
                            "Quenrow URL: record-now"}
            << QStringList {"record"};
    }

    void linesAndActions()
    {
        QFETCH(QStringList, urls);
        QFETCH(QStringList, lines);
        QFETCH(QStringList, actions);

        test::ConsoleCapture console;
        UrlCommands commands;
        QStringList ran;
        commands.recordNow = [&] { ran << QStringLiteral("record"); };
        commands.stop = [&] { ran << QStringLiteral("stop"); };
        // The returned number is the port that appears in the listening line.
        commands.startApi = [&]() -> std::optional<qint64> {
            ran << QStringLiteral("api");
            return 4711;
        };

        commands.open(urls);
        // Every command line is logged before any action runs.
        QVERIFY(ran.isEmpty());
        // The listening lines are logged by the actions, so the console is complete only after
        // this.
        runQueued(&commands);
        QCOMPARE(console.lines(), lines);
        QCOMPARE(ran, actions);
    }

    void aServerThatDidNotStartLogsNoPort()
    {
        test::ConsoleCapture console;
        UrlCommands commands;
        // An empty optional stands for a server that did not start: the command is still logged,
        // but no listening line follows.
        commands.startApi = [] { return std::optional<qint64>(); };
        commands.open({QStringLiteral("quenrow://api-start")});
        runQueued(&commands);
        QCOMPARE(console.lines(), QStringList {QStringLiteral("Quenrow URL: api-start")});
    }

    void actionsNotYetWiredOnlyLog()
    {
        test::ConsoleCapture console;
        UrlCommands commands;
        // None of the three actions is set, so the queued calls must cope with missing ones.
        commands.open({QStringLiteral("quenrow://record-now"), QStringLiteral("quenrow://stop"),
                       QStringLiteral("quenrow://api-start")});
        runQueued(&commands);
        // One line for each command, and none about listening, as no action gave a port.
        QCOMPARE(console.lines().size(), 3);
    }
};

QTEST_GUILESS_MAIN(TestUrlCommands)
#include "tst_UrlCommands.moc"
