// The calendar flow over the real store, scheduler, mirror and Focus monitor, with
// every step recorded as it starts and as it ends.

#include "CalendarTesting.h"
#include "IsolatedHome.h"
#include "app/CalendarFlow.h"
#include "app/FocusMonitor.h"
#include "base/ManualClock.h"
#include "calendar/CountdownText.h"
#include "calendar/EventScheduler.h"
#include "calendar/EventStore.h"
#include "platform/calendar/IcalCalendarDatabase.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/focus/DoNotDisturbService.h"
#include "platform/notifications/NotificationHub.h"
#include "platform/sharedkv/SharedKeyValueStore.h"
#include "preferences/CloudSync.h"
#include "preferences/UserPreferences.h"

#include <QCoro/QCoroTimer>
#include <QTest>

using namespace quenrow;

namespace {

// A desktop whose Do Not Disturb can be read, answering after a turn of the loop.
struct ReadableDesktop : DoNotDisturbService
{
    // The zero-length sleep suspends the coroutine, so the answer arrives on a later turn of the
    // event loop rather than inside the call. A flow that did not wait for its Focus step would
    // therefore finish before "focus done" was logged and before the monitor had its answer.
    QCoro::Task<bool> probe() override
    {
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        co_return true;
    }
    std::optional<bool> isOn() override { return false; }
};

// Runs one awaited step between two log entries. The name and the step are taken by value because
// a coroutine copies such parameters into its own frame, where they survive each suspension;
// references to a caller's temporaries would dangle after the first one. The log is a plain
// pointer, so the list must outlive the task. A step that throws leaves its start entry without a
// "done".
template<typename T>
QCoro::Task<T> logged(QStringList *log, QString name, std::function<QCoro::Task<T>()> step)
{
    *log << name;
    // A void result cannot be stored in a variable, so that case awaits without one; the other
    // keeps the result until "done" is logged and then passes it on unchanged.
    if constexpr (std::is_void_v<T>) {
        co_await step();
        *log << name + QStringLiteral(" done");
    } else {
        T result = co_await step();
        *log << name + QStringLiteral(" done");
        co_return result;
    }
}

// Wraps a step that is awaited. The callers name T themselves, as in recorded<bool>, which selects
// this template; a call without the angle brackets reaches the plain overload below, since T
// cannot be deduced from a std::function<void()>.
template<typename T>
std::function<QCoro::Task<T>()> recorded(QStringList &log, const char *name,
                                         std::function<QCoro::Task<T>()> step)
{
    // The step is captured by copy, so the wrapper may replace the very member it was made from
    // without ending up calling itself. The log is captured by reference and the name as a bare
    // pointer, which suits the string literals passed here.
    return [&log, name, step] { return logged<T>(&log, QString::fromLatin1(name), step); };
}

// Wraps a step that returns at once. It logs the start and no "done", which is why "mirror" and
// "denied" stand alone in the expected lists.
std::function<void()> recorded(QStringList &log, const char *name, std::function<void()> step)
{
    return [&log, name, step] {
        log << QString::fromLatin1(name);
        step();
    };
}

// Each step logs when it starts and, when it is awaited, when it has finished.
CalendarFlow::Steps recorded(CalendarFlow::Steps steps, QStringList &log)
{
    steps.startSettingsMirror = recorded(log, "mirror", steps.startSettingsMirror);
    steps.requestCalendarAccess = recorded<bool>(log, "calendar", steps.requestCalendarAccess);
    steps.startScheduler = recorded<void>(log, "scheduler", steps.startScheduler);
    steps.setSchedulerDenied = recorded(log, "denied", steps.setSchedulerDenied);
    steps.requestRemindersAccess = recorded<bool>(log, "reminders", steps.requestRemindersAccess);
    steps.requestFocusAuthorization = recorded<void>(log, "focus", steps.requestFocusAuthorization);
    return steps;
}

// Puts one event into the collection folder "work", from 09:00 to 09:15 UTC on 5 January 2026. The
// test clock starts at 08:00 UTC that day, so the event is still an hour ahead and can be the next
// one. Lines end in CRLF, as iCalendar requires.
void writeStandup(const test::IsolatedHome &home)
{
    test::writeFile(home.dataHome() + QStringLiteral("/calendars/work/standup.ics"),
                    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\n"
                    "BEGIN:VEVENT\r\nUID:standup\r\nDTSTAMP:20260101T000000Z\r\n"
                    "DTSTART:20260105T090000Z\r\nDTEND:20260105T091500Z\r\n"
                    "SUMMARY:Standup\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
}

} // namespace

class TestCalendarFlow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void stepsRunInOrderEachAwaited_data()
    {
        QTest::addColumn<bool>("hasCalendar");
        QTest::addColumn<bool>("reminders");
        QTest::addColumn<bool>("focus");
        QTest::addColumn<QStringList>("expected");

        // With access granted the scheduler is started and awaited; when refused, "denied" takes
        // its place. The steps in "both" follow either outcome, so a refused calendar must not
        // hold back reminders or Focus.
        const QStringList granted {"mirror", "calendar", "calendar done", "scheduler",
                                   "scheduler done"};
        const QStringList refused {"mirror", "calendar", "calendar done", "denied"};
        const QStringList both {"reminders", "reminders done", "focus", "focus done"};
        // The plus binds tighter than the stream operator, so the two lists are joined first and
        // go into the row as one column.
        QTest::newRow("refused, reminders and Focus on") << false << true << true << refused + both;
        QTest::newRow("granted, reminders and Focus on") << true << true << true << granted + both;
        QTest::newRow("granted, both off") << true << false << false << granted;
        QTest::newRow("refused, Focus only")
            << false << false << true << refused + QStringList {"focus", "focus done"};
    }

    void stepsRunInOrderEachAwaited()
    {
        QFETCH(bool, hasCalendar);
        QFETCH(bool, reminders);
        QFETCH(bool, focus);
        QFETCH(QStringList, expected);

        test::IsolatedHome home;
        ManualClock clock(QDateTime(QDate(2026, 1, 5), QTime(8, 0), Qt::UTC));
        if (hasCalendar) // found on the first start like any vdir collection of a sync tool
            writeStandup(home);
        UserDefaults defaults(home.configHome() + QStringLiteral("/defaults.json"));
        NotificationHub hub;
        UserPreferences preferences(defaults, hub);
        // Both switches are set before the flow runs, because they decide whether the "reminders"
        // and "focus" steps appear in the log at all.
        preferences.setRemindersEnabled(reminders);
        preferences.setSuppressDuringFocus(focus);
        SharedKeyValueStore shared(home.dataRoot() + QStringLiteral("/shared-settings.json"),
                                   clock);
        CloudSync mirror(defaults, shared);
        EventStore store(clock);
        EventScheduler scheduler(preferences, clock);
        FocusMonitor focusMonitor(std::make_unique<ReadableDesktop>());

        QStringList log;
        // waitFor() turns the event loop until the whole flow has finished, so the log compared
        // next is complete for this run.
        QCoro::waitFor(CalendarFlow::run(recorded(
            CalendarFlow::standard(mirror, store, scheduler, focusMonitor, preferences), log)));

        QCOMPARE(log, expected);
        // The desktop's probe answers yes whenever it is asked, so the monitor is authorised
        // exactly in the rows where the Focus step ran.
        QCOMPARE(focusMonitor.authorized(), focus);
        if (hasCalendar) {
            QVERIFY(scheduler.nextEvent());
            QCOMPARE(scheduler.nextEvent()->title.value_or(QString()), QStringLiteral("Standup"));
            return;
        }
        QCOMPARE(scheduler.displayString(), CountdownText::accessDenied());

        // A calendar set up while the app runs is found and scheduled at once.
        writeStandup(home);
        // The new file is noticed in real time, but the settling delay runs on the manual clock.
        // The test waits until a timer due within that delay is armed; advancing the clock earlier
        // would pass the moment by, and the timer set afterwards would never fire.
        QVERIFY(QTest::qWaitFor([&] {
            const auto next = clock.nextTimerIn();
            return next && *next <= IcalCalendarDatabase::settleDelay;
        }));
        clock.advance(IcalCalendarDatabase::settleDelay);
        QTRY_VERIFY(scheduler.nextEvent());
        QCOMPARE(scheduler.nextEvent()->title.value_or(QString()), QStringLiteral("Standup"));
        QCOMPARE(scheduler.syncHealth().state, SyncHealth::State::healthy);
        QVERIFY(scheduler.displayString() != CountdownText::accessDenied());
        // Skips what the first run logged and looks at what came after: for "refused, reminders
        // and Focus on" that is 4 + 4 = 8 entries, so the tail starts at index 8. It must hold one
        // more scheduler start and no repeated access, reminders or Focus step.
        QTRY_COMPARE(log.mid(expected.size()), (QStringList {"scheduler", "scheduler done"}));
    }
};

QTEST_GUILESS_MAIN(TestCalendarFlow)
#include "tst_CalendarFlow.moc"
