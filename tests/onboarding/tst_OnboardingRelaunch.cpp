// The relaunch after a grant that needs a fresh process: a shell that waits for
// this process to be gone and then starts the program again.

#include "ConsoleCapture.h"
#include "onboarding/OnboardingRelaunch.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace quenrow;

namespace {

// Whether the process has a child running `program` (by its command name). Reads
// the parent's own list of children: a scan of all of /proc under load can take
// longer than one 0.1 s `sleep` lives and so never meet any of them.
bool hasChildNamed(qint64 parent, const QByteArray &program)
{
    QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(parent));
    if (!children.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> pids = children.readAll().simplified().split(' ');
    for (const QByteArray &pid : pids) {
        QFile comm(QStringLiteral("/proc/%1/comm").arg(QString::fromLatin1(pid)));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == program)
            return true;
    }
    return false;
}

// Waits on the event loop until the process has a child running `program`.
bool waitForChild(qint64 parent, const QByteArray &program)
{
    return QTest::qWaitFor([&] { return hasChildNamed(parent, program); }, 10000);
}

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
}

} // namespace

class TestOnboardingRelaunch : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void specPassesBothValuesAsArguments()
    {
        const QString executable = QStringLiteral("/opt/My \"Apps\"/quenrow");
        const OnboardingRelaunchLaunchSpec spec =
            OnboardingRelaunchLaunchSpec::make(executable, 4242);
        QCOMPARE(spec.program, QStringLiteral("/bin/sh"));
        QCOMPARE(
            spec.arguments,
            (QStringList {QStringLiteral("-c"), OnboardingRelaunchLaunchSpec::script,
                          QStringLiteral("quenrow-relaunch"), executable, QStringLiteral("4242")}));
        QVERIFY(!spec.arguments[1].contains(QStringLiteral("quenrow\"")));
        QVERIFY(!spec.arguments[1].contains(QStringLiteral("4242")));
    }

    void executableIsTheAppImageWhenThereIsOne_data()
    {
        QTest::addColumn<QByteArray>("appImage");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain install") << QByteArray() << QCoreApplication::applicationFilePath();
        QTest::newRow("AppImage") << QByteArray("/home/u/Apps/Quenrow.AppImage")
                                  << QStringLiteral("/home/u/Apps/Quenrow.AppImage");
    }

    void executableIsTheAppImageWhenThereIsOne()
    {
        QFETCH(QByteArray, appImage);
        QFETCH(QString, expected);
        const QByteArray saved = qgetenv("APPIMAGE");
        if (appImage.isEmpty())
            qunsetenv("APPIMAGE");
        else
            qputenv("APPIMAGE", appImage);
        const QString executable = OnboardingRelaunchLaunchSpec::currentExecutable();
        if (saved.isNull())
            qunsetenv("APPIMAGE");
        else
            qputenv("APPIMAGE", saved);
        QCOMPARE(executable, expected);
    }

    void startsTheProgramOnceTheOldProcessIsGone()
    {
        // A folder name a shell would split, quote or expand if it were spliced in.
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("my \"apps\" $(touch injected)"));
        QVERIFY(QDir().mkpath(folder));
        const QString marker = dir.filePath(QStringLiteral("started"));
        const QString executable = folder + QStringLiteral("/quenrow");
        {
            QFile program(executable);
            QVERIFY(program.open(QIODevice::WriteOnly));
            program.write("#!/bin/sh\necho \"$#\" > \"$MARKER\"\n");
            program.close();
            QVERIFY(program.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        }
        qputenv("MARKER", QFile::encodeName(marker));

        QProcess old;
        old.start(QStringLiteral("sleep"), {QStringLiteral("60")});
        QVERIFY(old.waitForStarted());

        int quits = 0;
        qint64 relauncher = 0;
        QVERIFY(OnboardingRelaunch::run(
            OnboardingRelaunchLaunchSpec::make(executable, old.processId()), [&quits] { ++quits; },
            &relauncher));
        QCOMPARE(quits, 1);
        QVERIFY(relauncher > 0);

        // Once the shell has found the old process alive and gone to sleep, the
        // program has not started.
        QVERIFY(waitForChild(relauncher, "sleep"));
        QVERIFY(!QFile::exists(marker));

        old.kill();
        QVERIFY(old.waitForFinished());
        // Started without arguments, and nothing in the path was run as a command.
        QTRY_COMPARE_WITH_TIMEOUT(contents(marker), QByteArray("0"), 5000);
        QVERIFY(!QFile::exists(QDir::current().filePath(QStringLiteral("injected"))));
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("injected"))));
    }

    void aRelauncherThatCannotStartIsReportedAndTheAppRunsOn()
    {
        test::ConsoleCapture console;
        int quits = 0;
        OnboardingRelaunchLaunchSpec spec =
            OnboardingRelaunchLaunchSpec::make(QStringLiteral("/usr/bin/quenrow"), 1);
        spec.program = QStringLiteral("/nonexistent/sh");
        QVERIFY(!OnboardingRelaunch::run(spec, [&quits] { ++quits; }));
        QCOMPARE(quits, 0);
        QCOMPARE(console.lines().size(), 1);
        const QString line = console.lines().first();
        const QString prefix = QStringLiteral("Quenrow relaunch failed to start: ");
        QVERIFY2(line.startsWith(prefix) && line.size() > prefix.size(), qPrintable(line));
    }
};

QTEST_GUILESS_MAIN(TestOnboardingRelaunch)
#include "tst_OnboardingRelaunch.moc"
