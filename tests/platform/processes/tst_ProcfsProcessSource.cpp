/*
 * Checks how ProcfsProcessSource builds its process list from a proc tree. Two tests write a small
 * tree into a temporary folder and pass it as the root, which allows odd names, broken entries and
 * a reused pid; the last one reads the system's own tree and follows a real child. Name and start
 * time come from stat, the desktop file id from environ, and the Flatpak id from cgroup or
 * .flatpak-info.
 */
#include "platform/processes/ProcfsProcessSource.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace quenrow;

namespace {

// Follows the layout of a proc stat line: the name stands in parentheses as field 2 and the start
// time is field 22, so the filler values between them must keep their number.
QByteArray statLine(qint64 pid, const QByteArray &name, quint64 startTime)
{
    return QByteArray::number(pid) + " (" + name
        + ") S 1 100 100 0 -1 4194560 100 0 0 0 5 3 0 0 20 0 4 0 " + QByteArray::number(startTime)
        + " 123456 200 18446744073709551615 1 1 0 0 0 0 0 4096 0 0 0 0 17 2 0 0 0 0 0\n";
}

// Each entry ends with a NUL, the last one too, as in a real environ file.
QByteArray environment(std::initializer_list<const char *> entries)
{
    QByteArray result;
    for (const char *entry : entries)
        result += QByteArray(entry) + '\0';
    return result;
}

void write(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// A pid that isn't listed gives a default Process, whose pid of 0 is what the last test looks for.
ProcessSource::Process find(const QList<ProcessSource::Process> &processes, qint64 pid)
{
    for (const auto &process : processes) {
        if (process.pid == pid)
            return process;
    }
    return {};
}

} // namespace

class TestProcfsProcessSource : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readsNamesAndApplicationIds()
    {
        QTemporaryDir proc;
        const QString root = proc.path();
        write(root + QStringLiteral("/101/stat"), statLine(101, "slack", 5000));
        write(root + QStringLiteral("/101/environ"),
              environment({"HOME=/home/u",
                           "GIO_LAUNCHED_DESKTOP_FILE=/usr/share/applications/slack.desktop",
                           "LANG=C"}));
        write(root + QStringLiteral("/101/cgroup"),
              "0::/user.slice/user-1000.slice/user@1000.service/app.slice/"
              "app-flatpak-com.slack.Slack-12345.scope\n");
        // The name itself holds ") (", so it has to be read from the first opening to the last
        // closing parenthesis; stopping at the first closing one would give "my".
        write(root + QStringLiteral("/202/stat"), statLine(202, "my) (odd app", 6000));
        // Two sections have a name key, and only the one under [Application] is the id. With no
        // environ file, the desktop file id stays empty.
        write(root + QStringLiteral("/202/root/.flatpak-info"),
              "[Instance]\nname=wrong\n[Application]\nname=us.zoom.Zoom\nruntime=x\n");
        // Neither 303, which has no stat, nor 404, whose stat can't be parsed, may appear or make
        // the whole listing fail.
        write(root + QStringLiteral("/303/environ"), "ended before its stat was read");
        write(root + QStringLiteral("/404/stat"), "garbage");
        // Not a number, so no process folder; taking it in would make the size 3.
        write(root + QStringLiteral("/self/stat"), statLine(101, "self", 1));

        ProcfsProcessSource source(root);
        const auto processes = source.runningProcesses();
        QCOMPARE(processes.size(), 2);
        const ProcessSource::Process slack {101, 5000, QStringLiteral("slack"),
                                            QStringLiteral("slack.desktop"),
                                            QStringLiteral("com.slack.Slack")};
        QCOMPARE(find(processes, 101), slack);
        const ProcessSource::Process odd {202, 6000, QStringLiteral("my) (odd app"), QString(),
                                          QStringLiteral("us.zoom.Zoom")};
        QCOMPARE(find(processes, 202), odd);
    }

    void applicationIdsAreReadOncePerProcess()
    {
        QTemporaryDir proc;
        const QString root = proc.path();
        write(root + QStringLiteral("/7/stat"), statLine(7, "zoom", 100));
        write(root + QStringLiteral("/7/environ"),
              environment({"GIO_LAUNCHED_DESKTOP_FILE=/x/Zoom.desktop"}));
        ProcfsProcessSource source(root);
        QCOMPARE(source.runningProcesses().value(0).desktopFileId, QStringLiteral("Zoom.desktop"));

        // The file is now empty, yet the id stays: it was kept from the first reading, as pid 7
        // still has start time 100.
        write(root + QStringLiteral("/7/environ"), QByteArray());
        QCOMPARE(source.runningProcesses().value(0).desktopFileId, QStringLiteral("Zoom.desktop"));

        // The pid now belongs to a later process: read afresh.
        write(root + QStringLiteral("/7/stat"), statLine(7, "zoom", 900));
        const auto later = source.runningProcesses().value(0);
        QCOMPARE(later.startTime, quint64(900));
        QCOMPARE(later.desktopFileId, QString());
    }

    void seesRealProcessesComeAndGo()
    {
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("GIO_LAUNCHED_DESKTOP_FILE"),
                           QStringLiteral("/usr/share/applications/quenrow-test.desktop"));
        child.setProcessEnvironment(environment);
        child.start(QStringLiteral("sleep"), {QStringLiteral("60")});
        // Returns once the program has been started, so the name read below is sleep and not that
        // of the forked test.
        QVERIFY(child.waitForStarted());

        const qint64 pid = child.processId();
        ProcfsProcessSource source;
        const auto running = find(source.runningProcesses(), pid);
        QCOMPARE(running.name, QStringLiteral("sleep"));
        QCOMPARE(running.desktopFileId, QStringLiteral("quenrow-test.desktop"));
        QVERIFY(running.startTime > 0);
        QVERIFY(find(source.runningProcesses(), QCoreApplication::applicationPid()).pid > 0);

        child.kill();
        // Also reaps the child. Until then a killed process stays in proc as a zombie and could
        // still be listed.
        QVERIFY(child.waitForFinished());
        QCOMPARE(find(source.runningProcesses(), pid).pid, 0);
    }
};

QTEST_GUILESS_MAIN(TestProcfsProcessSource)
#include "tst_ProcfsProcessSource.moc"
