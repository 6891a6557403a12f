// The application's calendar-alert callback, in process: a meeting in the user's
// calendar folder, read by the real calendar database, comes through the
// delegate's scheduler and its alert callback to the alert on screen, on virtual time.

#include "CalendarTesting.h"
#include "IsolatedHome.h"
#include "alerts/OverlayPresenter.h"
#include "alerts/ui/OverlayWindow.h"
#include "app/ui/AppDelegate.h"
#include "base/ManualClock.h"
#include "calendar/EventScheduler.h"
#include "platform/calendar/IcalCalendarDatabase.h"
#include "preferences/UserPreferences.h"

#include <QApplication>
#include <QDateTime>
#include <QTest>

#include <memory>

using namespace quenrow;

namespace {

QByteArray meetingStartingAt(const QByteArray &uid, const QString &title, const QDateTime &start)
{
    const auto stamp = [](const QDateTime &time) {
        return time.toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'")).toLatin1();
    };
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\n"
           "BEGIN:VEVENT\r\nUID:"
        + uid + "\r\nDTSTAMP:" + stamp(start) + "\r\nDTSTART:" + stamp(start)
        + "\r\nDTEND:" + stamp(start.addSecs(1800)) + "\r\nSUMMARY:" + title.toUtf8()
        + "\r\nLOCATION:https://meet.google.com/abc-defg-hij\r\n"
          "END:VEVENT\r\nEND:VCALENDAR\r\n";
}

int shownAlertWindows()
{
    int shown = 0;
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (qobject_cast<OverlayWindow *>(widget) && widget->isVisible())
            ++shown;
    return shown;
}

} // namespace

class TestCalendarAlertWiring : public QObject
{
    Q_OBJECT

private:
    // The shared preferences live as long as the process: one home for all.
    std::unique_ptr<test::IsolatedHome> m_home;

private Q_SLOTS:
    void initTestCase() { m_home = std::make_unique<test::IsolatedHome>(); }

    void meetingFromTheCalendarFolderShowsItsAlert()
    {
        UserPreferences &preferences = UserPreferences::shared();
        preferences.setDidCompleteOnboarding(true);
        preferences.setDidAskRecordingPermissions(true);
        // With nothing armed and auto-record off, an alert starts no recording.
        preferences.setAutoRecordMeetings(false);
        // Virtual time: the alert comes from its own timer, with no wait in the test.
        ManualClock clock(QDateTime(QDate(2026, 3, 10), QTime(9, 0), Qt::UTC));
        // Readable at launch; its alert is hours away.
        const QString folder = m_home->dataHome() + QStringLiteral("/calendars/work/");
        test::writeFile(folder + QStringLiteral("review.ics"),
                        meetingStartingAt("review@example.com", QStringLiteral("Design review"),
                                          clock.now().addSecs(3 * 3600)));

        AppDelegate delegate(clock);
        delegate.applicationDidFinishLaunching();
        QVERIFY(delegate.calendarFlowStarted());
        EventScheduler &scheduler = delegate.scheduler();
        QTRY_VERIFY_WITH_TIMEOUT(scheduler.nextEvent(), 15000);
        QCOMPARE(scheduler.nextEvent()->title, std::optional(QStringLiteral("Design review")));
        const int armed = scheduler.armedAlertCount();
        QCOMPARE(shownAlertWindows(), 0);

        // With the default lead time of a minute, its alert is due 4 minutes from now.
        const QDateTime start = clock.now().addSecs(5 * 60);
        test::writeFile(
            folder + QStringLiteral("planning.ics"),
            meetingStartingAt("planning@example.com", QStringLiteral("Quarterly planning"), start));
        // The folder's change settles on the clock: step it until the new meeting is
        // armed, so it comes from its alert timer rather than as an alert already due.
        QTRY_COMPARE_WITH_TIMEOUT(
            (clock.advance(IcalCalendarDatabase::settleDelay), scheduler.armedAlertCount()),
            armed + 1, 5000);
        QCOMPARE(shownAlertWindows(), 0);
        clock.advanceTo(start.addSecs(-61));
        QCoreApplication::processEvents();
        QCOMPARE(shownAlertWindows(), 0);
        clock.advanceTo(start.addSecs(-60));

        // One window on each screen.
        QTRY_COMPARE_WITH_TIMEOUT(shownAlertWindows(), int(QApplication::screens().size()), 15000);
        const std::optional<AlertEvent> &shown = delegate.presenter().lastEvent();
        QVERIFY(shown);
        QCOMPARE(shown->title, QStringLiteral("Quarterly planning"));
        QCOMPARE(shown->startDate, start);
        QCOMPARE(shown->joinURL,
                 std::optional(QUrl(QStringLiteral("https://meet.google.com/abc-defg-hij"))));
        QVERIFY(delegate.presenter().isPresenting());
        QCOMPARE(scheduler.armedAlertCount(), armed);

        delegate.presenter().dismiss();
        delegate.applicationWillTerminate();
    }
};

QTEST_MAIN(TestCalendarAlertWiring)
#include "tst_CalendarAlertWiring.moc"
