// The first main task end to end: the real binary under its own X server with two
// screens reads a meeting from the user's calendar folder and covers each screen
// with the alert at the lead time; Escape dismisses it. A calendar folder that
// appears after a first run without one is found and alerted too.

#include "AppProcess.h"
#include "CalendarTesting.h"
#include "IsolatedHome.h"
#include "XClient.h"
#include "XvfbServer.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/paths/DataFolders.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTest>

using namespace quenrow;

namespace {

QByteArray meetingStartingAt(const QByteArray &uid, const QString &title, const QDateTime &start)
{
    const QByteArray stamp =
        start.toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'")).toLatin1();
    const QByteArray end =
        start.toUTC().addSecs(1800).toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'")).toLatin1();
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\n"
           "BEGIN:VEVENT\r\nUID:"
        + uid + "\r\nDTSTAMP:" + stamp + "\r\nDTSTART:" + stamp + "\r\nDTEND:" + end
        + "\r\nSUMMARY:" + title.toUtf8()
        + "\r\n"
          "LOCATION:https://meet.google.com/abc-defg-hij\r\n"
          "END:VEVENT\r\nEND:VCALENDAR\r\n";
}

// How many screens have a topmost mapped window that covers the whole screen.
int coveredScreens(const test::XClient &x)
{
    int covered = 0;
    for (const xcb_screen_t *root : x.screens()) {
        const QList<xcb_window_t> windows = x.viewableChildren(root->root);
        if (!windows.isEmpty()
            && x.geometry(windows.last())
                == QRect(0, 0, root->width_in_pixels, root->height_in_pixels))
            ++covered;
    }
    return covered;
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

        // The calendar folder is found on first start; its one meeting is days away.
        const QString folder = home.dataHome() + QStringLiteral("/calendars/work/");
        test::writeFile(folder + QStringLiteral("review.ics"),
                        meetingStartingAt("review@example.com", QStringLiteral("Design review"),
                                          QDateTime::currentDateTimeUtc().addDays(3)));

        QProcessEnvironment env = test::AppProcess::bareEnvironment();
        env.insert(QStringLiteral("DISPLAY"), xvfb.display());
        test::AppProcess app(env);
        QVERIFY2(app.waitForColdLaunch(), qPrintable(app.stderrLines().join(u'\n')));
        // From here the folder is read and watched, however long the launch took.
        QVERIFY2(app.waitForErrorLine(QStringLiteral("Calendar access granted")),
                 qPrintable(app.stderrLines().join(u'\n')));

        test::XClient x(qPrintable(xvfb.display()));
        QVERIFY(x.isValid());
        QCOMPARE(x.screens().size(), 2);
        QCOMPARE(coveredScreens(x), 0);

        // A meeting added now, with the default lead time of one minute, is due a
        // few seconds later (an alert more than 5 s late counts as missed).
        test::writeFile(folder + QStringLiteral("planning.ics"),
                        meetingStartingAt("planning@example.com",
                                          QStringLiteral("Quarterly planning"),
                                          QDateTime::currentDateTimeUtc().addSecs(64)));
        QTRY_COMPARE_WITH_TIMEOUT(coveredScreens(x), 2, 30000);

        // Escape on the keyboard, through the X server like a real key: the alert
        // on the focused screen dismisses the alert on every screen.
        QTRY_VERIFY(x.inputFocus() != XCB_WINDOW_NONE
                    && x.inputFocus() != XCB_INPUT_FOCUS_POINTER_ROOT);
        QProcess key;
        key.setProcessEnvironment(env);
        key.start(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Escape")});
        QVERIFY(key.waitForFinished(10000));
        QCOMPARE(key.exitCode(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(coveredScreens(x), 0, 10000);
        QCOMPARE(app.process().state(), QProcess::Running);
    }

    void calendarSetUpAfterTheFirstRunIsAlerted()
    {
        if (!test::XvfbServer::available())
            QSKIP("Xvfb is not installed");
        test::IsolatedHome home;
        // With auto-record off and nothing armed, an alert has nothing to record:
        // the recording side (whose paired-app store reading leaves a line) stays
        // unbuilt.
        UserDefaults(UserDefaults::standardFilePath())
            .setValue(QStringLiteral("autoRecordMeetings"), false);
        test::writeFile(DataFolders::consumersFile(), "[]");
        test::XvfbServer xvfb(QList {QSize(1024, 768)});
        QVERIFY(xvfb.start());
        QProcessEnvironment env = test::AppProcess::bareEnvironment();
        env.insert(QStringLiteral("DISPLAY"), xvfb.display());
        test::AppProcess app(env);
        QVERIFY2(app.waitForErrorLine(QStringLiteral("No readable calendar source")),
                 qPrintable(app.stderrLines().join(u'\n')));

        // A sync tool's first run while Quenrow waits with no calendar.
        test::writeFile(home.dataHome() + QStringLiteral("/calendars/work/planning.ics"),
                        meetingStartingAt("planning@example.com",
                                          QStringLiteral("Quarterly planning"),
                                          QDateTime::currentDateTimeUtc().addSecs(64)));
        QVERIFY2(app.waitForErrorLine(QStringLiteral("Calendar access granted")),
                 qPrintable(app.stderrLines().join(u'\n')));
        test::XClient x(qPrintable(xvfb.display()));
        QVERIFY(x.isValid());
        QTRY_COMPARE_WITH_TIMEOUT(coveredScreens(x), 1, 30000);
        // The alert and the recording's part of it run in one call, done before a
        // later hand-over is handled.
        QVERIFY(app.handOverBarrier(QStringLiteral("end-1")));
        QVERIFY2(app.stderrLines()
                     .filter(QRegularExpression(QStringLiteral("Loaded \\d+ paired consumers")))
                     .isEmpty(),
                 qPrintable(app.stderrLines().join(u'\n')));
    }
};

QTEST_GUILESS_MAIN(TestAlertEndToEnd)
#include "tst_AlertEndToEnd.moc"
