// The real binary's first launch on an X server: the onboarding window, after
// the cold-launch line.

#include "AppProcess.h"
#include "IsolatedHome.h"
#include "XClient.h"
#include "XvfbServer.h"

#include <QTest>

using namespace quenrow;

class TestFirstRunWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void firstRunMapsTheWelcomeWindow()
    {
        if (!test::XvfbServer::available())
            QSKIP("Xvfb is not installed");
        test::IsolatedHome home;
        test::XvfbServer xvfb;
        QVERIFY(xvfb.start());
        QProcessEnvironment env = test::AppProcess::bareEnvironment();
        env.insert(QStringLiteral("DISPLAY"), xvfb.display());
        test::AppProcess app(env, {}, test::appBinary(), test::AppProcess::Run::firstRun);

        test::XClient x(qPrintable(xvfb.display()));
        QVERIFY(x.isValid());
        const xcb_window_t root = x.screens().first()->root;
        QTRY_VERIFY_WITH_TIMEOUT(x.viewableChildren(root).size() == 1, 20000);
        // Written and flushed before the window was built: already in the pipe.
        QVERIFY(app.waitForColdLaunch(1000));
        QCOMPARE(app.stdoutLines().filter(QStringLiteral("cold launch")).size(), 1);

        const xcb_window_t window = x.viewableChildren(root).first();
        QCOMPARE(x.textProperty(window, "_NET_WM_NAME", "UTF8_STRING"),
                 QStringLiteral("Welcome to Quenrow"));
        QCOMPARE(x.geometry(window).size(), QSize(600, 560));
    }
};

QTEST_GUILESS_MAIN(TestFirstRunWindow)
#include "tst_FirstRunWindow.moc"
