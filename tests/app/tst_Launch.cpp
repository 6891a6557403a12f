// Starts the real quenrow binary: cold-launch line, single instance, no display.

#include "AppProcess.h"
#include "IsolatedHome.h"
#include "XvfbServer.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTest>

using namespace quenrow;

namespace {

const QRegularExpression coldLaunchLine(
    QStringLiteral("^Quenrow cold launch: [0-9]+ms \\(target <100ms, ceiling 200ms\\)$"));

} // namespace

class TestLaunch : public QObject
{
    Q_OBJECT

private:
    void checkLaunchAndHandOff(const QProcessEnvironment &env)
    {
        test::AppProcess first(env);
        QVERIFY2(first.waitForColdLaunch(), first.process().readAllStandardError().constData());

        // A second launch hands over its arguments and exits cleanly.
        QProcess second;
        second.setProcessEnvironment(env);
        second.start(QStringLiteral(QUENROW_APP_BINARY), {QStringLiteral("quenrow://stop")});
        QVERIFY(second.waitForFinished(20000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QVERIFY(!second.readAllStandardOutput().contains("cold launch"));

        QTest::qWait(200);
        QCOMPARE(first.process().state(), QProcess::Running);
        const QStringList lines = first.stdoutLines();
        const QStringList launchLines = lines.filter(QStringLiteral("cold launch"));
        QCOMPARE(launchLines.size(), 1);
        QVERIFY2(coldLaunchLine.match(launchLines.first()).hasMatch(),
                 qPrintable(launchLines.first()));
    }

private Q_SLOTS:
    void launchesOnceOffscreen()
    {
        test::IsolatedHome home;
        QProcessEnvironment env = test::AppProcess::bareEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        checkLaunchAndHandOff(env);
    }

    void launchesOnceOnX11()
    {
        if (!test::XvfbServer::available())
            QSKIP("Xvfb is not installed");
        test::IsolatedHome home;
        test::XvfbServer xvfb;
        QVERIFY(xvfb.start());
        QProcessEnvironment env = test::AppProcess::bareEnvironment();
        env.insert(QStringLiteral("DISPLAY"), xvfb.display());
        checkLaunchAndHandOff(env);
    }

    void withoutADisplayExitsWithOneLine_data()
    {
        QTest::addColumn<QString>("waylandDisplay");
        QTest::newRow("no session at all") << QString();
        // Wayland sessions run through XWayland: without DISPLAY that cannot start.
        QTest::newRow("wayland session") << QStringLiteral("wayland-0");
    }

    void withoutADisplayExitsWithOneLine()
    {
        QFETCH(QString, waylandDisplay);
        test::IsolatedHome home;
        QProcessEnvironment env = test::AppProcess::bareEnvironment();
        if (!waylandDisplay.isEmpty())
            env.insert(QStringLiteral("WAYLAND_DISPLAY"), waylandDisplay);
        QProcess app;
        app.setProcessEnvironment(env);
        app.start(QStringLiteral(QUENROW_APP_BINARY), {});
        QVERIFY(app.waitForFinished(20000));
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 1);
        const QStringList errors =
            QString::fromUtf8(app.readAllStandardError()).split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.first().startsWith(QStringLiteral("Quenrow: cannot start: no display")),
                 qPrintable(errors.first()));
    }
};

QTEST_GUILESS_MAIN(TestLaunch)
#include "tst_Launch.moc"
