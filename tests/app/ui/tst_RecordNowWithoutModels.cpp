// The record-now command of the real binary, under its own X server, in a home
// without any installed model: the install window comes up once, however often
// the command is given.
#include "AppProcess.h"
#include "IsolatedHome.h"
#include "TestPaths.h"
#include "XvfbServer.h"

#include <QStandardPaths>
#include <QTest>

using namespace quenrow;

namespace {

const QString callLine = QStringLiteral("[Quenrow.Coordinator] startRecordingNow called, "
                                        "userInitiated=YES, current state=idle");
const QString modelLine =
    QStringLiteral("[Quenrow.Coordinator] model not installed, invoking install sheet callback");

// The ids of the windows with that name, as xdotool finds them.
QStringList windowsNamed(const QProcessEnvironment &env, const QString &name)
{
    QProcess search;
    search.setProcessEnvironment(env);
    search.start(QStringLiteral("xdotool"),
                 {QStringLiteral("search"), QStringLiteral("--name"),
                  QStringLiteral("^") + name + QStringLiteral("$")});
    if (!search.waitForFinished(10000))
        return {QStringLiteral("<xdotool hung>")};
    return QString::fromLatin1(search.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
}

} // namespace

class tst_RecordNowWithoutModels : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void opensTheInstallWindowOnce()
    {
        if (!test::XvfbServer::available())
            QSKIP("Xvfb is not installed");
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            QSKIP("xdotool is not installed");
        test::IsolatedHome home;
        test::XvfbServer xvfb(QList {QSize(1280, 800)});
        QVERIFY(xvfb.start());
        QProcessEnvironment env = test::AppProcess::bareEnvironment();
        env.insert(QStringLiteral("DISPLAY"), xvfb.display());
        const QString title = QStringLiteral("Install transcription model");

        test::AppProcess app(env, {QStringLiteral("quenrow://record-now")});
        QVERIFY2(app.waitForColdLaunch(), qPrintable(app.stderrLines().join(u'\n')));
        QTRY_VERIFY_WITH_TIMEOUT(app.stdoutLines().contains(modelLine), 20000);
        const QStringList first = app.stdoutLines();
        QCOMPARE(first.filter(QStringLiteral("[Quenrow.Coordinator]")),
                 (QStringList {callLine, modelLine}));
        QTRY_COMPARE_WITH_TIMEOUT(windowsNamed(env, title).size(), 1, 20000);
        const QStringList window = windowsNamed(env, title);

        // A second launch hands its command to the running app and leaves.
        QProcess second;
        second.setProcessEnvironment(env);
        second.start(quenrow::test::appBinary(), {QStringLiteral("quenrow://record-now")});
        QVERIFY(second.waitForFinished(20000));
        QCOMPARE(second.exitCode(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(app.stdoutLines().filter(modelLine).size(), 2, 20000);
        QCOMPARE(app.stdoutLines().filter(callLine).size(), 2);
        // A later hand-over's line is the barrier: the second command's window, had it
        // made one, would have been mapped by then.
        QVERIFY(app.handOverBarrier(QStringLiteral("end-1")));
        QCOMPARE(windowsNamed(env, title), window);
        QCOMPARE(app.process().state(), QProcess::Running);
    }
};

QTEST_GUILESS_MAIN(tst_RecordNowWithoutModels)
#include "tst_RecordNowWithoutModels.moc"
