// Starts the real quenrow binary: cold-launch line, single instance, no display.

#include "AppProcess.h"
#include "IsolatedHome.h"
#include "TestPaths.h"
#include "XvfbServer.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <sys/stat.h>

using namespace quenrow;

namespace {

// Anchored at both ends, so the line may hold nothing else. It checks the form and not the speed:
// a launch of 143ms matches, and so would one of 900ms.
const QRegularExpression coldLaunchLine(
    QStringLiteral("^Quenrow cold launch: [0-9]+ms \\(target <100ms, ceiling 200ms\\)$"));

// Gives a path's permission bits. When the path cannot be examined it returns a value with all
// bits set, which equals none of the modes compared here, so a missing file fails the test instead
// of passing by chance.
mode_t modeOf(const QString &path)
{
    // The struct keyword is required because stat also names the function called below.
    struct stat info
    { };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return mode_t(-1);
    // The mask drops the file type but keeps the setuid, setgid and sticky bits. A folder's 040700
    // becomes 0700, while one with setgid gives 02700 and does not count as private.
    return info.st_mode & 07777;
}

} // namespace

class TestLaunch : public QObject
{
    Q_OBJECT

private:
    // The part shared by the offscreen and X11 tests. The first copy has to stay alive throughout,
    // since the second launch needs someone to hand its arguments to.
    void checkLaunchAndHandOff(const QProcessEnvironment &env)
    {
        test::AppProcess first(env);
        QVERIFY2(first.waitForColdLaunch(), first.process().readAllStandardError().constData());
        // The speech engine's BLAS library is loaded when it first computes, the HTTP
        // server and the hash library when first used, not at launch.
        QFile maps(QStringLiteral("/proc/%1/maps").arg(first.process().processId()));
        QVERIFY(maps.open(QIODevice::ReadOnly));
        // Lists the libraries mapped into the process at this moment. It is read right after
        // launch and before the test asks anything of the application, as later work may load
        // them.
        const QByteArray mapped = maps.readAll();
        for (const char *library :
             {"libopenblas", "libquenrow_httpd", "libcpp-httplib", "libcrypto"})
            QVERIFY2(!mapped.contains(library), library);

        // A second launch hands over its arguments and exits cleanly.
        QProcess second;
        // The same environment means the same home and display, so the second copy can find the
        // first one.
        second.setProcessEnvironment(env);
        second.start(quenrow::test::appBinary(), {QStringLiteral("quenrow://stop")});
        QVERIFY(second.waitForFinished(20000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QVERIFY(!second.readAllStandardOutput().contains("cold launch"));

        // Handled by the first copy, which runs on: a later hand-over gets through.
        QVERIFY(first.handOverBarrier(QStringLiteral("barrier")));
        // Read after the barrier has come through, by which time the earlier "stop" has been
        // handled as well; read sooner, its line might not have been printed yet.
        const QStringList lines = first.stdoutLines();
        QVERIFY(lines.contains(QStringLiteral("Quenrow URL: stop")));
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

    void dataAndSettingsAreTheUsersAlone_data()
    {
        QTest::addColumn<bool>("leftOpenBefore");
        QTest::newRow("fresh home") << false;
        QTest::newRow("folders and settings left open") << true;
    }

    void dataAndSettingsAreTheUsersAlone()
    {
        QFETCH(bool, leftOpenBefore);
        test::IsolatedHome home;
        const QString config = home.configHome() + QStringLiteral("/org.quenrow.Quenrow");
        const QString defaults = config + QStringLiteral("/defaults.json");
        const QStringList folders {home.dataHome() + QStringLiteral("/org.quenrow.Quenrow"),
                                   home.dataRoot(), config};
        if (leftOpenBefore) {
            for (const QString &folder : folders) {
                // mkpath() is followed by an explicit chmod because the mode of a new folder
                // depends on the umask of whoever runs the tests. The folders must really start
                // out as 0755 for this row to mean anything.
                QVERIFY(QDir().mkpath(folder));
                QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0755) == 0);
            }
            QFile file(defaults);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("{}");
            file.close();
            QVERIFY(::chmod(QFile::encodeName(defaults).constData(), 0644) == 0);
        }
        QProcessEnvironment env = test::AppProcess::bareEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // A first run: the test itself writes nothing into these folders.
        test::AppProcess app(env, {}, quenrow::test::appBinary(), test::AppProcess::Run::firstRun);
        QVERIFY2(app.waitForColdLaunch(), app.process().readAllStandardError().constData());
        for (const QString &folder : folders)
            QVERIFY2(modeOf(folder) == 0700, qPrintable(folder));
        // On a fresh home the settings file may appear somewhat after the launch line, so the test
        // waits for it. In the other row it exists from the start, and its mode must already have
        // gone from 0644 to 0600 by now.
        QTRY_VERIFY(QFile::exists(defaults));
        QCOMPARE(modeOf(defaults), mode_t(0600));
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
        // An empty value means the variable is left out altogether, which is not the same as
        // setting it to nothing.
        if (!waylandDisplay.isEmpty())
            env.insert(QStringLiteral("WAYLAND_DISPLAY"), waylandDisplay);
        QProcess app;
        app.setProcessEnvironment(env);
        app.start(quenrow::test::appBinary(), {});
        QVERIFY(app.waitForFinished(20000));
        // Tells an orderly exit from an abort, which is how Qt itself ends a program when it
        // cannot start any platform plugin.
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 1);
        // Empty parts are skipped so that the newline ending the message does not count as a
        // second line.
        const QStringList errors =
            QString::fromUtf8(app.readAllStandardError()).split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.first().startsWith(QStringLiteral("Quenrow: cannot start: no display")),
                 qPrintable(errors.first()));
    }
};

QTEST_GUILESS_MAIN(TestLaunch)
#include "tst_Launch.moc"
