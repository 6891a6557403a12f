// The parts loaded on first use (the API's HTTP server, the alert sounds) come
// from the app's own module folder: beside the program once installed. A copy of
// the program without them says what it lacks and runs on; it never reaches for
// the build tree it came from. Once an update replaced the program file, a
// running app loads no module of the new build.

#include "AppProcess.h"
#include "IsolatedHome.h"
#include "TestPaths.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace quenrow;

namespace {

QProcessEnvironment offscreen()
{
    QProcessEnvironment env = test::AppProcess::bareEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}

// The app at <root>/bin/quenrow, with the build's modules installed beside it or not.
QString placeApp(const QString &root, bool withModules)
{
    const QString program = root + QStringLiteral("/bin/quenrow");
    if (!QDir().mkpath(root + QStringLiteral("/bin"))
        || !QFile::copy(quenrow::test::appBinary(), program))
        return {};
    if (withModules) {
        // The module path is relative to the bin folder, so cleanPath() folds any parent steps:
        // with ../lib/x, root/bin/../lib/x would become root/lib/x.
        const QString folder =
            QDir::cleanPath(root + QStringLiteral("/bin/") + quenrow::test::moduleFromBindir());
        QDir().mkpath(folder);
        const QDir modules(quenrow::test::moduleDir());
        for (const QString &name : modules.entryList({QStringLiteral("*.so")}, QDir::Files)) {
            if (!QFile::copy(modules.filePath(name), folder + u'/' + name))
                return {};
        }
    }
    return program;
}

bool listening(test::AppProcess &app)
{
    static const QRegularExpression line(
        QStringLiteral("^Quenrow API listening on 127\\.0\\.0\\.1:[0-9]+$"));
    // The wait ends on the port line or on the app's exit. The state is checked once more
    // afterwards, so an app that printed the line and then died does not count.
    return QTest::qWaitFor(
               [&] {
                   return !app.stdoutLines().filter(line).isEmpty()
                       || app.process().state() == QProcess::NotRunning;
               },
               20000)
        && app.process().state() == QProcess::Running;
}

} // namespace

class TestAppModules : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void installedBesideTheProgram()
    {
        // Declared first and so destroyed last: the folder is deleted only after the app running
        // from it is gone.
        QTemporaryDir root;
        const QString program = placeApp(root.path(), true);
        QVERIFY(!program.isEmpty());
        test::IsolatedHome home;
        test::AppProcess app(offscreen(), {QStringLiteral("quenrow://api-start")}, program);
        QVERIFY2(listening(app), qPrintable(app.stderrLines().join(u'\n')));
        // That a line is missing proves nothing until the app had its chance to print it, so the
        // barrier comes before the check.
        QVERIFY(app.handOverBarrier(QStringLiteral("barrier")));
        QVERIFY2(app.stderrLines().filter(QStringLiteral("Sounds are off")).isEmpty(),
                 qPrintable(app.stderrLines().join(u'\n')));
    }

    void aCopyWithoutThemRunsOn()
    {
        QTemporaryDir root;
        const QString program = placeApp(root.path(), false);
        QVERIFY(!program.isEmpty());
        test::IsolatedHome home;
        test::AppProcess app(offscreen(), {QStringLiteral("quenrow://api-start")}, program);
        QVERIFY(app.waitForColdLaunch());
        // A missing module costs only its own feature: the API reports that it cannot start, the
        // sounds go off, and the app still answers the barrier below.
        QVERIFY2(app.waitForErrorLine(
                     QStringLiteral("LocalAPIServer cannot start: cannot load libquenrow_httpd.so: "
                                    "libquenrow_httpd.so is not installed")),
                 qPrintable(app.stderrLines().join(u'\n')));
        QVERIFY(app.waitForErrorLine(QStringLiteral(
            "Sounds are off: cannot load libquenrow_sound.so: libquenrow_sound.so is not "
            "installed")));
        QVERIFY(app.handOverBarrier(QStringLiteral("barrier")));
        QVERIFY(app.stdoutLines().filter(QStringLiteral("Quenrow API listening")).isEmpty());
    }

    void replacedWhileRunning()
    {
        QTemporaryDir root;
        const QString program = placeApp(root.path(), true);
        QVERIFY(!program.isEmpty());
        test::IsolatedHome home;
        // Started without a URL, so the HTTP module has not been needed yet and its first use
        // falls after the program file is gone.
        test::AppProcess app(offscreen(), {}, program);
        QVERIFY(app.waitForColdLaunch());
        // Linux keeps a removed program file alive for the process running it. The modules stay in
        // place, so the refusal below is not about a missing module.
        QVERIFY(QFile::remove(program));
        QProcess second;
        second.setProcessEnvironment(offscreen());
        // Run from the build's own program, as the copy is gone; it only hands its URL to the
        // running app, which then tries to load the module.
        second.start(quenrow::test::appBinary(), {QStringLiteral("quenrow://api-start")});
        QVERIFY(second.waitForFinished(20000));
        QVERIFY2(app.waitForErrorLine(QStringLiteral(
                     "LocalAPIServer cannot start: cannot load libquenrow_httpd.so: Quenrow was "
                     "updated while running; restart Quenrow")),
                 qPrintable(app.stderrLines().join(u'\n')));
        // Refusing the module must not end the app, which goes on without the API.
        QCOMPARE(app.process().state(), QProcess::Running);
    }
};

QTEST_GUILESS_MAIN(TestAppModules)
#include "tst_AppModules.moc"
