// The first main task end to end: the real binary under its own X server with two
// screens reads a meeting from the user's calendar folder and covers each screen
// with the alert at the lead time.

#include "AppProcess.h"
#include "CalendarTesting.h"
#include "IsolatedHome.h"
#include "XClient.h"
#include "XvfbServer.h"

#include <QDateTime>
#include <QTest>

using namespace quenrow;

namespace {

QByteArray meetingStartingAt(const QDateTime &start)
{
    const QByteArray stamp =
        start.toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'")).toLatin1();
    const QByteArray end =
        start.toUTC().addSecs(1800).toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'")).toLatin1();
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\n"
           "BEGIN:VEVENT\r\nUID:planning@example.com\r\nDTSTAMP:"
        + stamp + "\r\nDTSTART:" + stamp + "\r\nDTEND:" + end
        + "\r\nSUMMARY:Quarterly planning\r\n"
          "LOCATION:https://meet.google.com/abc-defg-hij\r\n"
          "END:VEVENT\r\nEND:VCALENDAR\r\n";
}

// Whether the topmost mapped window of each screen covers that whole screen.
bool eachScreenCovered(const test::XClient &x)
{
    const QList<xcb_screen_t *> roots = x.screens();
    for (const xcb_screen_t *root : roots) {
        const QList<xcb_window_t> windows = x.viewableChildren(root->root);
        if (windows.isEmpty()
            || x.geometry(windows.last())
                != QRect(0, 0, root->width_in_pixels, root->height_in_pixels))
            return false;
    }
    return !roots.isEmpty();
}

} // namespace

class TestAlertEndToEnd : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void meetingAlertCoversEachScreen()
    {
        if (!test::XvfbServer::available())
            QSKIP("Xvfb is not installed");
        test::IsolatedHome home;
        test::XvfbServer xvfb(QList {QSize(1280, 800), QSize(1024, 768)});
        QVERIFY(xvfb.start());

        // The default lead time is one minute: the alert is due a few seconds after
        // launch, once the calendar folder found on first start has been read.
        const QDateTime start = QDateTime::currentDateTimeUtc().addSecs(64);
        test::writeFile(home.dataHome() + QStringLiteral("/calendars/work/planning.ics"),
                        meetingStartingAt(start));

        QProcessEnvironment env = test::AppProcess::bareEnvironment();
        env.insert(QStringLiteral("DISPLAY"), xvfb.display());
        test::AppProcess app(env);
        QVERIFY2(app.waitForColdLaunch(), app.process().readAllStandardError().constData());

        test::XClient x(qPrintable(xvfb.display()));
        QVERIFY(x.isValid());
        QCOMPARE(x.screens().size(), 2);
        QVERIFY(!eachScreenCovered(x));
        QTRY_VERIFY_WITH_TIMEOUT(eachScreenCovered(x), 30000);
        QCOMPARE(app.process().state(), QProcess::Running);
    }
};

QTEST_GUILESS_MAIN(TestAlertEndToEnd)
#include "tst_AlertEndToEnd.moc"
