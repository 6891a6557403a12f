/*
 * Drives an EventScheduler through virtual time and checks when it fires meeting alerts, wrap-ups
 * and reminders, what its countdown shows, and when it queries its source again. A test builds the
 * objects with setUp(), fills the source, calls start() and moves the ManualClock with runUntil().
 * The scheduler's callbacks stamp whatever fires with the clock's time and keep it in member
 * lists, which the test compares at the end. FakeEventSource normally supplies the events; four
 * tests near the end put a real EventStore over iCalendar data in its place. Preferences and
 * events normally have to be in place before start(), because start() refreshes at once.
 */
#include "CalendarTesting.h"
#include "ConsoleCapture.h"
#include "IsolatedHome.h"
#include "LogCapture.h"
#include "LoopbackHttpServer.h"
#include "PrivateSessionBus.h"
#include "alerts/AlertEvent.h"
#include "base/ManualClock.h"
#include "calendar/EventScheduler.h"
#include "calendar/EventSource.h"
#include "calendar/EventStore.h"
#include "platform/calendar/CalendarDatabase.h"
#include "platform/calendar/CalendarSourceSettings.h"
#include "platform/calendar/IcalCalendarDatabase.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/notifications/NotificationHub.h"
#include "platform/power/SleepMonitor.h"
#include "platform/timezone/SystemTimeZone.h"
#include "preferences/UserPreferences.h"

#include <QDBusMessage>
#include <QSaveFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

using namespace quenrow;
using namespace std::chrono_literals;
using std::chrono::milliseconds;

namespace {

// Monday 5 January 2026, in UTC like the system's time zone in these tests.
QDateTime at(int hour, int minute, double second = 0)
{
    // The seconds are added as milliseconds to a whole minute, so they may be fractional or exceed
    // 59: at(9, 59, 4.9) is 09:59:04.900 and at(9, 59, 3600) is 10:59:00.
    return QDateTime(QDate(2026, 1, 5), QTime(hour, minute), Qt::UTC)
        .addMSecs(qint64(second * 1000));
}

// An omitted title becomes the identifier. A title passed as QString() is a present but empty one
// and is kept, so a test that wants an event with no title at all must reset the field afterwards.
// A null end makes an event without an end.
CalendarEvent meeting(const QString &id, const QDateTime &start, const QDateTime &end,
                      const std::optional<QString> &title = std::nullopt)
{
    CalendarEvent event;
    event.eventIdentifier = id;
    event.title = title ? title : std::optional(id);
    event.startDate = start;
    event.endDate = end;
    return event;
}

// The calendar store as the scheduler sees it: the events overlapping the window
// that have not ended, by start, and the reminders as given.
class FakeEventSource : public EventSource
{
public:
    explicit FakeEventSource(Clock &clock)
        : m_clock(clock)
    { }

    QList<CalendarEvent> upcomingEvents(double within) const override
    {
        // Counted before any filtering, so a refresh that finds nothing still shows up in the
        // count.
        ++eventQueries;
        const QDateTime now = m_clock.now();
        const QDateTime end = now.addMSecs(qint64(within * 1000));
        QList<CalendarEvent> result;
        for (const CalendarEvent &event : events) {
            // An event without an end is treated as ending at its start, so it leaves the list the
            // moment it begins.
            const QDateTime eventEnd = event.hasEndDate() ? event.endDate : event.startDate;
            // Both comparisons are strict. At 10:00 a meeting from 09:30 to 10:00 is already gone,
            // while one from 08:00 to 17:00 is still returned although it began long before the
            // window.
            if (eventEnd > now && event.startDate < end)
                result.append(event);
        }
        // The stable sort keeps events with equal starts in the order the test gave them, which
        // decides who leads and who is listed as a sibling when two start together.
        std::stable_sort(result.begin(), result.end(),
                         [](const auto &a, const auto &b) { return a.startDate < b.startDate; });
        return result;
    }

    // The window is ignored and the whole list is returned each time, including reminders that are
    // past due or have already fired. Not announcing one twice is therefore left to the scheduler.
    QCoro::Task<QList<Reminder>> upcomingReminders(double) const override
    {
        ++reminderQueries;
        co_return reminders;
    }

    // Assigning a new list tells nobody. The test must emit calendarDatabaseChanged() or cause a
    // refresh in another way before the scheduler can see it.
    QList<CalendarEvent> events;
    QList<Reminder> reminders;
    // Mutable because the query methods that count are const. Tests use the counters to tell a
    // refresh that ran from one that was only queued or never asked for.
    mutable int eventQueries = 0;
    mutable int reminderQueries = 0;

private:
    // Held by reference, so the clock has to outlive this source; cleanup() resets them in that
    // order.
    Clock &m_clock;
};

// One call of onFire, flattened to values that a test can compare after the source's events have
// been replaced.
struct Alert
{
    QDateTime at;
    QString eventId;
    QString title;
    QStringList siblings;
    // Kept optional because an absent conflict and a conflict with an empty title are different
    // results, and conflictTitle() checks both.
    std::optional<QString> conflict;
};

// Each tuple is UID, start and end, with the times already in iCalendar's UTC form such as
// 20260105T100000Z. The UID also serves as SUMMARY, so an alert's title tells which event it came
// from. Values go in unescaped, so a UID must not hold characters that iCalendar text would need
// escaped, such as commas.
QByteArray calendarFile(const QList<std::tuple<const char *, const char *, const char *>> &events)
{
    QByteArray ics = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Quenrow//Tests//EN\r\n";
    for (const auto &[uid, start, end] : events) {
        ics += QByteArray("BEGIN:VEVENT\r\nUID:") + uid + "\r\nSUMMARY:" + uid
            + "\r\nDTSTAMP:20260101T000000Z\r\nDTSTART:" + start + "\r\nDTEND:" + end
            + "\r\nEND:VEVENT\r\n";
    }
    return ics + "END:VCALENDAR\r\n";
}

// The due time is pinned to UTC. Tests of reminders that float with the user's zone reset
// timeZone, and for a date alone also time, on the returned value. Without a list the reminder
// belongs to none.
Reminder reminderDue(const QString &id, const QDateTime &due, const QString &list = {})
{
    Reminder reminder;
    reminder.calendarItemIdentifier = id;
    reminder.calendarIdentifier = list;
    reminder.title = id;
    reminder.dueDateComponents = DueDateComponents {due.date(), due.time(), QTimeZone::utc()};
    return reminder;
}

} // namespace

// Only the private slots run as tests. setUp(), start(), runUntil() and alertTimes() are plain
// helpers, which Qt Test does not call by itself. A function ending in _data supplies the rows for
// its namesake and runs before the objects of setUp() exist, so it must not touch the member
// pointers.
class TestEventScheduler : public QObject
{
    Q_OBJECT

private:
    // Listed so that each object comes after the ones it is built from: preferences need the
    // defaults and the hub, the source needs the clock, and the scheduler needs both preferences
    // and clock. cleanup() takes them down from the scheduler backwards.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<UserDefaults> m_defaults;
    std::unique_ptr<NotificationHub> m_hub;
    std::unique_ptr<UserPreferences> m_prefs;
    std::unique_ptr<ManualClock> m_clock;
    std::unique_ptr<FakeEventSource> m_store;
    std::unique_ptr<SleepMonitor> m_sleep;
    std::unique_ptr<EventScheduler> m_scheduler;
    QList<Alert> m_alerts;
    // Pairs of the clock's time and "identifier/minutes", for example "m/5".
    QList<std::pair<QDateTime, QString>> m_wrapUps;
    QList<std::pair<QDateTime, QString>> m_reminders;
    QStringList m_shortcutRuns;
    // Read through the focus check each time the scheduler asks. It is not a preference, so
    // changing it causes no refresh.
    bool m_focus = false;

    // Builds everything with the clock at `now`; lead time 60 s unless set.
    void setUp(const QDateTime &now)
    {
        // A fresh directory for each test keeps preferences stored by one test from reaching the
        // next.
        m_dir = std::make_unique<QTemporaryDir>();
        m_defaults = std::make_unique<UserDefaults>(m_dir->filePath(QStringLiteral("d.json")));
        m_hub = std::make_unique<NotificationHub>();
        m_prefs = std::make_unique<UserPreferences>(*m_defaults, *m_hub);
        // A single lead of 60 s makes the expected moments easy to read: a meeting at 10:00 alerts
        // at 09:59:00. Tests that need other leads overwrite this after setUp().
        m_prefs->setLeadTimesSeconds({60});
        m_clock = std::make_unique<ManualClock>(now);
        m_store = std::make_unique<FakeEventSource>(*m_clock);
        m_sleep = std::make_unique<SleepMonitor>();
        m_scheduler = std::make_unique<EventScheduler>(*m_prefs, *m_clock);
        m_scheduler->setSleepMonitor(m_sleep.get());
        // The lambdas capture this and read or write the members, so the scheduler must be gone
        // before those members are; cleanup() resets it first.
        m_scheduler->setFocusCheck([this] { return m_focus; });
        m_scheduler->setShortcutRunner([this](const QString &name) {
            m_shortcutRuns << name;
            // The Shortcut starts before the alert is handed on.
            QCOMPARE(m_alerts.size(), m_alertsBeforeShortcut);
        });
        m_scheduler->onFire = [this](const CalendarEvent &event,
                                     const QList<CalendarEvent> &siblings,
                                     const std::optional<QString> &conflict) {
            QStringList ids;
            for (const CalendarEvent &sibling : siblings)
                ids << sibling.eventIdentifier;
            // The time stamped is the virtual time at which the callback ran, not the planned
            // moment, so an alert that fires late is recorded as late.
            m_alerts.append({m_clock->now(), event.eventIdentifier, event.title.value_or(QString()),
                             ids, conflict});
            m_alertsBeforeShortcut = m_alerts.size();
        };
        m_scheduler->onFireWrapUp = [this](const CalendarEvent &event, qint64 minutes) {
            // The minutes go into the text so that a comparison also shows which wrap-up length
            // the scheduler passed on.
            m_wrapUps.append(
                {m_clock->now(), event.eventIdentifier + u'/' + QString::number(minutes)});
        };
        m_scheduler->onFireReminder = [this](const Reminder &reminder) {
            m_reminders.append({m_clock->now(), reminder.calendarItemIdentifier});
        };
    }

    // For tests on the fake source. Those with a real EventStore call the scheduler's own start()
    // with their store instead. Events are processed afterwards so that anything start() queued is
    // done before the test looks.
    void start()
    {
        m_scheduler->start(*m_store);
        QCoreApplication::processEvents();
    }

    // Advances virtual time timer by timer, running the refreshes that each
    // firing queues before the next one, as the event loop would.
    void runUntil(const QDateTime &target)
    {
        // Refreshes asked for by the test, through a changed preference or an emitted signal, are
        // only queued. They must run before the next timer is looked up, or the clock would move
        // on with the old timers.
        QCoreApplication::processEvents();
        for (;;) {
            const milliseconds remaining(m_clock->now().msecsTo(target));
            // Looked up anew on each pass, because the firing before it may have armed, moved or
            // cancelled timers.
            const auto next = m_clock->nextTimerIn();
            // A timer due exactly at the target still counts as inside: with 60 s remaining and a
            // timer in 60 s the loop fires it, then comes round with nothing remaining and leaves.
            // So runUntil(at(11, 0)) includes what happens at 11:00:00.
            if (!next || *next > remaining) {
                m_clock->advance(remaining);
                QCoreApplication::processEvents();
                return;
            }
            // One timer step at a time. A single jump to the target would run the queued refreshes
            // only at the end, when the moments they should have armed had already passed.
            m_clock->advance(*next);
            QCoreApplication::processEvents();
        }
    }

    // Formats each alert as "identifier@HH:mm:ss" in firing order. The date is left out, so this
    // suits tests that stay within one day.
    QStringList alertTimes() const
    {
        QStringList times;
        for (const Alert &alert : m_alerts)
            times << alert.eventId + u'@' + alert.at.toString(QStringLiteral("HH:mm:ss"));
        return times;
    }

    int m_alertsBeforeShortcut = 0;

private Q_SLOTS:
    // Set before any test reads the local zone, so that expectations written in UTC hold on a
    // machine in any zone.
    void initTestCase() { qputenv("TZ", "UTC"); }

    void init()
    {
        // Runs before each data row as well as each plain test, since the same test object and its
        // lists serve them all.
        m_alerts.clear();
        m_wrapUps.clear();
        m_reminders.clear();
        m_shortcutRuns.clear();
        m_focus = false;
        m_alertsBeforeShortcut = 0;
    }

    void cleanup()
    {
        // Undoes the move to Tokyo made by the zone tests. Qt Test calls cleanup() after a failed
        // check too, so the changed zone cannot leak into the next row.
        qputenv("TZ", "UTC");
        // The scheduler goes first because its callbacks and references lead to the others. The
        // source goes before the clock it refers to, the preferences before the hub and defaults
        // they were built on, and the directory last because the defaults file lies in it.
        m_scheduler.reset();
        m_store.reset();
        m_sleep.reset();
        m_clock.reset();
        m_prefs.reset();
        m_hub.reset();
        m_defaults.reset();
        m_dir.reset();
    }

    // Leads are in seconds, while the tag and the padding are in minutes. The rows show the order
    // of precedence: a valid tag in the title, then the lead of the event's calendar, then the
    // list of defaults, and the single lead only when that list is empty.
    void leadTimes_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("location");
        QTest::addColumn<qint64>("perCalendar");
        QTest::addColumn<QList<qint64>>("defaults");
        QTest::addColumn<qint64>("padding");
        QTest::addColumn<QList<qint64>>("expected");

        const QList<qint64> three {600, 300, 60};
        // The tag is matched without regard to case and beats the calendar's 120 s as well as the
        // defaults: 10 minutes give 600 s.
        QTest::newRow("tag in capitals wins")
            << "Standup !QUEN-10"
            << "" << qint64(120) << three << qint64(0) << QList<qint64> {600};
        // Padding applies to a tagged lead too: 10 minutes plus 5 minutes of travel give 600 + 300
        // = 900 s.
        QTest::newRow("tag with travel padding")
            << "Standup !QUEN-10"
            << "Room 4" << qint64(0) << three << qint64(5) << QList<qint64> {900};
        // Zero from a tag is a real value, an alert at the start itself, unlike zero in the
        // per-calendar setting, which counts as not set.
        QTest::newRow("tag of 0 minutes")
            << "x !quen-0"
            << "" << qint64(0) << three << qint64(0) << QList<qint64> {0};
        QTest::newRow("tag without digits") << "x !quen-"
                                            << "" << qint64(0) << three << qint64(0) << three;
        // The last character is a digit outside ASCII. The whole tag is rejected, rather than read
        // as 1 or as 12, and the defaults apply.
        QTest::newRow("tag with non-ASCII digits")
            << QStringLiteral("x !quen-1\u0662") << "" << qint64(0) << three << qint64(0) << three;
        QTest::newRow("tag beyond 64 bits") << "x !quen-99999999999999999999"
                                            << "" << qint64(0) << three << qint64(0) << three;
        // The number itself is the largest that fits in 64 signed bits, so parsing succeeds; it is
        // the multiplication by 60 that overflows. The tag is then ignored and does not wrap to
        // some other lead.
        QTest::newRow("tag whose seconds overflow")
            << "x !quen-9223372036854775807"
            << "" << qint64(0) << three << qint64(0) << three;
        QTest::newRow("per-calendar lead")
            << "Sync"
            << "" << qint64(120) << three << qint64(0) << QList<qint64> {120};
        QTest::newRow("per-calendar 0 is absent") << "Sync"
                                                  << "" << qint64(0) << three << qint64(0) << three;
        QTest::newRow("per-calendar negative is absent")
            << "Sync"
            << "" << qint64(-60) << three << qint64(0) << three;
        QTest::newRow("empty defaults use the single lead")
            << "Sync"
            << "" << qint64(0) << QList<qint64> {} << qint64(0) << QList<qint64> {60};
        // Two minutes are added to each default: 600, 300 and 60 become 720, 420 and 180. A
        // location of one space is enough to count as a place to travel to.
        QTest::newRow("padding on every default, blank location counts")
            << "Sync"
            << " " << qint64(0) << three << qint64(2) << QList<qint64> {720, 420, 180};
        QTest::newRow("no padding without a location")
            << "Sync"
            << "" << qint64(0) << three << qint64(2) << three;
    }

    void leadTimes()
    {
        QFETCH(QString, title);
        QFETCH(QString, location);
        QFETCH(qint64, perCalendar);
        QFETCH(QList<qint64>, defaults);
        QFETCH(qint64, padding);
        QFETCH(QList<qint64>, expected);

        setUp(at(9, 0));
        // The single lead is set to a value that differs from the rows' per-calendar lead of 120,
        // so a result of {60} can only come from the fallback for empty defaults.
        m_prefs->setLeadTimeSeconds(60);
        m_prefs->setLeadTimesSeconds(defaults);
        m_prefs->setPerCalendarLeadTime({{QStringLiteral("work"), perCalendar}});
        m_prefs->setTravelTimePaddingMinutes(padding);
        CalendarEvent event = meeting(QStringLiteral("e"), at(10, 0), at(11, 0), title);
        event.calendarIdentifier = QStringLiteral("work");
        event.location = location;
        QCOMPARE(m_scheduler->effectiveLeadTimes(event), expected);
    }

    void threeLeadTimesArmThreeTimersEarliestFirst()
    {
        setUp(at(9, 0));
        // Given out of order on purpose. With a start at 10:00 the leads 600, 300 and 60 fall at
        // 09:50, 09:55 and 09:59, and the alerts must arrive in that order.
        m_prefs->setLeadTimesSeconds({60, 600, 300});
        m_store->events = {meeting(QStringLiteral("standup"), at(10, 0), at(10, 15))};
        start();
        QCOMPARE(m_scheduler->armedAlertCount(), 3);
        runUntil(at(10, 0));
        QCOMPARE(alertTimes(),
                 (QStringList {"standup@09:50:00", "standup@09:55:00", "standup@09:59:00"}));
        // The key takes the identifier, the start and the lead, so each lead of an event is
        // remembered separately and one that has fired does not silence the others.
        QVERIFY(m_scheduler->firedEventIDs().contains(
            EventScheduler::fireKey(QStringLiteral("standup"), at(10, 0), 600)));
    }

    // The limit is exclusive: a refresh less than 5 s after the alert moment still shows the
    // alert, and at exactly 5 s it is missed.
    void lateRefreshFiresOrRecordsMissed_data()
    {
        QTest::addColumn<double>("lateBy");
        QTest::addColumn<bool>("shown");
        QTest::newRow("4.9 s late is shown") << 4.9 << true;
        QTest::newRow("5 s late is missed") << 5.0 << false;
        QTest::newRow("an hour late is missed") << 3600.0 << false;
    }

    void lateRefreshFiresOrRecordsMissed()
    {
        QFETCH(double, lateBy);
        QFETCH(bool, shown);
        // The alert moment is 09:59:00; the first refresh comes after it.
        setUp(at(9, 59, lateBy));
        // The meeting lasts until 12:00 so that the source still returns it in the row an hour
        // late, where the clock starts at 10:59:00. With a shorter meeting that row would pass
        // only because the event had ended.
        m_store->events = {meeting(QStringLiteral("m"), at(10, 0), at(12, 0))};
        test::ConsoleCapture console;
        start();
        QCOMPARE(m_alerts.size(), shown ? 1 : 0);
        // Shown or missed, the key is recorded. This is what stops the forced refresh below from
        // trying the same alert once more.
        QVERIFY(m_scheduler->firedEventIDs().contains(
            EventScheduler::fireKey(QStringLiteral("m"), at(10, 0), 60)));
        // A missed alert is recorded silently; the console lines belong to suppressed alerts.
        QCOMPARE(console.lines(), QStringList());
        // Neither is tried again.
        m_scheduler->forceRefresh();
        runUntil(at(10, 30));
        QCOMPARE(m_alerts.size(), shown ? 1 : 0);
    }

    // Starting 5 s later, b has its own moment at 09:59:05 but is shown with a at 09:59:00. At 6 s
    // it is outside the group and gets a separate alert at 09:59:06. The brackets hold the
    // siblings.
    void eventsWithinFiveSecondsRideTogether_data()
    {
        QTest::addColumn<double>("secondStartsAfter");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("same start") << 0.0 << QStringList {"a@09:59:00 [b]"};
        QTest::newRow("5 s apart") << 5.0 << QStringList {"a@09:59:00 [b]"};
        QTest::newRow("6 s apart") << 6.0 << QStringList {"a@09:59:00 []", "b@09:59:06 []"};
    }

    void eventsWithinFiveSecondsRideTogether()
    {
        QFETCH(double, secondStartsAfter);
        QFETCH(QStringList, expected);
        setUp(at(9, 0));
        m_store->events = {meeting(QStringLiteral("a"), at(10, 0), at(10, 30)),
                           meeting(QStringLiteral("b"), at(10, 0, secondStartsAfter), at(10, 30))};
        start();
        runUntil(at(10, 0));
        QStringList alerts;
        for (const Alert &alert : std::as_const(m_alerts))
            alerts << alert.eventId + u'@' + alert.at.toString(QStringLiteral("HH:mm:ss"))
                    + QStringLiteral(" [") + alert.siblings.join(u',') + u']';
        QCOMPARE(alerts, expected);
    }

    // An overlap needs shared time, so meetings that merely touch do not conflict. The result is
    // the title of the first overlapping event by start, and an absent title there is not made up
    // for by looking further.
    void conflictTitle_data()
    {
        QTest::addColumn<QList<CalendarEvent>>("events");
        QTest::addColumn<std::optional<QString>>("expected");
        const CalendarEvent mine = meeting(QStringLiteral("mine"), at(10, 0), at(11, 0));
        QTest::newRow("touching before")
            << QList {meeting(QStringLiteral("before"), at(9, 30), at(10, 0)), mine}
            << std::optional<QString>();
        QTest::newRow("overlapping")
            << QList {mine, meeting(QStringLiteral("review"), at(10, 30), at(11, 30))}
            << std::optional<QString>(QStringLiteral("review"));
        // The answer is an empty title that is present, not the "y" of the next overlapping event
        // and not an absent value.
        QTest::newRow("first overlapping has an empty title")
            << QList {mine, meeting(QStringLiteral("x"), at(10, 30), at(11, 30), QString()),
                      meeting(QStringLiteral("y"), at(10, 45), at(11, 30))}
            << std::optional<QString>(QString());
        CalendarEvent untitled = meeting(QStringLiteral("x"), at(10, 30), at(11, 30));
        // Reset by hand, because meeting() would otherwise put the identifier in as the title.
        untitled.title.reset();
        QTest::newRow("overlapping without a title gives none")
            << QList {mine, untitled, meeting(QStringLiteral("y"), at(10, 45), at(11, 30))}
            << std::optional<QString>();
        // With no end the meeting is taken to run from 10:00 to 10:15. One at 10:10 therefore
        // overlaps, and one at 10:15 only touches.
        const CalendarEvent mineWithoutEnd = meeting(QStringLiteral("mine"), at(10, 0), {});
        QTest::newRow("no end counts as 15 minutes")
            << QList {mineWithoutEnd, meeting(QStringLiteral("later"), at(10, 10), at(10, 30))}
            << std::optional(QStringLiteral("later"));
        QTest::newRow("15 minutes and no more")
            << QList {mineWithoutEnd, meeting(QStringLiteral("later"), at(10, 15), at(10, 30))}
            << std::optional<QString>();
        // Events with the same identifier are occurrences of one series, so their overlap is not
        // reported although 10:30 lies inside 10:00 to 11:00.
        QTest::newRow("another occurrence of the same event is no conflict")
            << QList {mine, meeting(QStringLiteral("mine"), at(10, 30), at(11, 30))}
            << std::optional<QString>();
    }

    void conflictTitle()
    {
        QFETCH(QList<CalendarEvent>, events);
        QFETCH(std::optional<QString>, expected);
        setUp(at(9, 0));
        m_store->events = events;
        start();
        // Just past the 09:59:00 alert of "mine" and before its start. Other events of a row may
        // have alerted earlier, such as "before" at 09:29:00, so the alert is searched for by
        // identifier instead of taken by position.
        runUntil(at(9, 59, 30));
        const auto mine = std::find_if(m_alerts.cbegin(), m_alerts.cend(),
                                       [](const Alert &a) { return a.eventId == u"mine"; });
        QVERIFY(mine != m_alerts.cend());
        QCOMPARE(mine->conflict, expected);
    }

    // The second alert falls at 10:59:00, while the first meeting is still running. Being in a
    // meeting must not hold it back, and as the two only touch at 11:00 it carries no conflict.
    void backToBackMeetingsEachGetTheirAlert()
    {
        setUp(at(9, 0));
        m_store->events = {meeting(QStringLiteral("first"), at(10, 0), at(11, 0)),
                           meeting(QStringLiteral("second"), at(11, 0), at(12, 0))};
        start();
        runUntil(at(10, 30));
        QCOMPARE(m_scheduler->displayString(), QStringLiteral("Now: first"));
        runUntil(at(11, 0));
        // The end of the running meeting moves the countdown on.
        QCOMPARE(m_scheduler->nextEvent()->eventIdentifier, QStringLiteral("second"));
        QCOMPARE(m_scheduler->displayString(), QStringLiteral("Now: second"));
        runUntil(at(12, 30));
        QCOMPARE(alertTimes(), (QStringList {"first@09:59:00", "second@10:59:00"}));
        QCOMPARE(m_alerts.at(1).conflict, std::nullopt);
        QCOMPARE(m_scheduler->displayString(), QStringLiteral("No upcoming events"));
    }

    // The block started an hour before the scheduler did, so its own alert moment of 07:59:00 is
    // long past and gives nothing. The call inside it still alerts, with the block as its
    // conflict. At 14:00 the call is over and the block, running until 17:00, is the current event
    // again.
    void meetingInsideALongBlockIsAlerted()
    {
        setUp(at(9, 0));
        m_store->events = {meeting(QStringLiteral("block"), at(8, 0), at(17, 0)),
                           meeting(QStringLiteral("call"), at(13, 0), at(13, 30))};
        start();
        runUntil(at(14, 0));
        QCOMPARE(alertTimes(), QStringList {"call@12:59:00"});
        QCOMPARE(m_alerts.first().conflict, std::optional(QStringLiteral("block")));
        QCOMPARE(m_scheduler->nextEvent()->eventIdentifier, QStringLiteral("block"));
    }

    // The event has a title and a future start, so the empty identifier is the only thing that
    // keeps it from being armed.
    void eventWithoutIdentifierGetsNoAlert()
    {
        setUp(at(9, 0));
        m_store->events = {meeting(QString(), at(10, 0), at(11, 0), QStringLiteral("Anon"))};
        start();
        QCOMPARE(m_scheduler->armedAlertCount(), 0);
        runUntil(at(10, 30));
        QVERIFY(m_alerts.isEmpty());
    }

    // The identifier stays the same but the start moves from 10:00 to 10:30. Because the start is
    // part of the fire key, the alert already shown at 09:59:00 does not count for the new time,
    // and a second one comes at 10:29:00.
    void movedEventGetsItsNewAlert()
    {
        setUp(at(9, 0));
        m_store->events = {meeting(QStringLiteral("m"), at(10, 0), at(11, 0))};
        start();
        runUntil(at(9, 59, 30));
        QCOMPARE(m_alerts.size(), 1);
        m_store->events = {meeting(QStringLiteral("m"), at(10, 30), at(11, 30))};
        Q_EMIT m_store->calendarDatabaseChanged();
        runUntil(at(10, 40));
        QCOMPARE(alertTimes(), (QStringList {"m@09:59:00", "m@10:29:00"}));
    }

    // An empty line stands for a row in which nothing is suppressed and the alert is shown.
    void suppression_data()
    {
        QTest::addColumn<bool>("suppressDuringFocus");
        QTest::addColumn<bool>("focus");
        QTest::addColumn<bool>("workHours");
        QTest::addColumn<QString>("line");
        QTest::newRow("Focus") << true << true << false
                               << "Quenrow: alert suppressed (Focus mode active)";
        QTest::newRow("outside work hours")
            << false << false << true << "Quenrow: alert suppressed (outside work hours)";
        QTest::newRow("Focus without the setting") << false << true << false << "";
    }

    void suppression()
    {
        QFETCH(bool, suppressDuringFocus);
        QFETCH(bool, focus);
        QFETCH(bool, workHours);
        QFETCH(QString, line);
        setUp(at(9, 0));
        m_prefs->setSuppressDuringFocus(suppressDuringFocus);
        m_prefs->setPreMeetingShortcutName(QStringLiteral("Prepare"));
        if (workHours) {
            // Work hours from 10:00 to 17:00 contain the meeting's start but not its alert at
            // 09:59:00. It is the time of the alert that is judged, so this one is suppressed.
            m_prefs->setWorkHoursStartMinute(10 * 60);
            m_prefs->setWorkHoursEndMinute(17 * 60);
            m_prefs->setWorkHoursEnabled(true);
        }
        m_focus = focus;
        m_store->events = {meeting(QStringLiteral("m"), at(10, 0), at(11, 0))};
        test::ConsoleCapture console;
        start();
        // Two seconds past the alert moment, which leaves room within the 5 s limit for the second
        // attempt below.
        runUntil(at(9, 59, 2));
        const QString key = EventScheduler::fireKey(QStringLiteral("m"), at(10, 0), 60);
        if (line.isEmpty()) {
            QCOMPARE(m_alerts.size(), 1);
            return;
        }
        QCOMPARE(console.lines(), QStringList {line});
        QVERIFY(m_alerts.isEmpty());
        QVERIFY(m_shortcutRuns.isEmpty());
        // Unlike a missed alert, a suppressed one is not recorded as fired at first. That leaves
        // it open to another attempt; the Shortcut, too, stays unrun.
        QVERIFY(!m_scheduler->firedEventIDs().contains(key));

        // A refresh within 5 s tries again; later the alert counts as missed,
        // even once nothing suppresses it any more.
        m_scheduler->forceRefresh();
        runUntil(at(9, 59, 3));
        QCOMPARE(console.lines(), (QStringList {line, line}));
        // Past 09:59:05 the attempt is over for good. Lifting both kinds of suppression now brings
        // no alert back, and by the end the key is recorded as if the alert had been missed.
        runUntil(at(9, 59, 10));
        m_focus = false;
        m_prefs->setWorkHoursEnabled(false);
        runUntil(at(10, 30));
        QVERIFY(m_alerts.isEmpty());
        QVERIFY(m_scheduler->firedEventIDs().contains(key));
    }

    // With a lead of 60 s the alerts come at 01:59 and 09:30 UTC, which are 10:59 and 18:30 in
    // Tokyo. Each row gives opposite results in the two zones, so reading the hours in the wrong
    // one fails both.
    void workHoursAreThoseOfTheZoneAtTheAlert_data()
    {
        QTest::addColumn<QDateTime>("meetingStart");
        QTest::addColumn<QStringList>("lines");
        // Inside 09:00-17:00 in Tokyo, outside it in UTC, and the other way round.
        QTest::newRow("10:59 in Tokyo") << at(2, 0) << QStringList();
        QTest::newRow("18:30 in Tokyo")
            << at(9, 31) << QStringList {"Quenrow: alert suppressed (outside work hours)"};
    }

    void workHoursAreThoseOfTheZoneAtTheAlert()
    {
        QFETCH(QDateTime, meetingStart);
        QFETCH(QStringList, lines);
        setUp(at(0, 0));
        SystemTimeZone zone;
        m_scheduler->setSystemTimeZone(&zone);
        m_prefs->setWorkHoursStartMinute(9 * 60);
        m_prefs->setWorkHoursEndMinute(17 * 60);
        // With all seven days enabled only the hour can decide the outcome, whatever weekday the
        // zone makes of it.
        m_prefs->setWorkHoursDays({1, 2, 3, 4, 5, 6, 7});
        m_prefs->setWorkHoursEnabled(true);
        m_store->events = {meeting(QStringLiteral("m"), meetingStart, meetingStart.addSecs(1800))};
        start();
        // The traveller lands; nothing tells the scheduler before the alert.
        qputenv("TZ", "Asia/Tokyo");
        test::ConsoleCapture console;
        // One second after the alert moment, which is 60 s before the start.
        runUntil(meetingStart.addSecs(-59));
        QCOMPARE(console.lines(), lines);
        QCOMPARE(m_alerts.size(), lines.isEmpty() ? 1 : 0);
    }

    void zoneChangeMovesRemindersDueWithoutAZone_data()
    {
        QTest::addColumn<bool>("announced");
        QTest::newRow("announced by timedated") << true;
        QTest::newRow("noticed at wake") << false;
    }

    void zoneChangeMovesRemindersDueWithoutAZone()
    {
        QFETCH(bool, announced);
        test::PrivateSessionBus bus;
        QVERIFY(bus.start());
        QDBusConnection timedated = bus.connect();
        // The name has to be owned on the private bus before the SystemTimeZone is created, so
        // that the zone finds a timedated to follow. The test uses one connection to play the
        // service and another for the zone, as two processes would.
        QVERIFY(timedated.registerService(QStringLiteral("org.freedesktop.timedate1")));
        setUp(at(0, 0));
        SystemTimeZone zone(bus.connect());
        QVERIFY(zone.followsTimedated());
        m_scheduler->setSystemTimeZone(&zone);
        m_prefs->setRemindersEnabled(true);
        m_prefs->setReminderLeadTimeSeconds(0);
        // Noon wherever the user is: 12:00 UTC before the change, 03:00 UTC after.
        Reminder noon = reminderDue(QStringLiteral("noon"), at(12, 0));
        // Without a zone the due time means 12:00 wherever the user is, so its moment must be
        // worked out again when the zone changes.
        noon.dueDateComponents->timeZone.reset();
        m_store->reminders = {noon};
        start();
        runUntil(at(1, 0));

        qputenv("TZ", "Asia/Tokyo");
        if (announced) {
            QDBusMessage signal =
                QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/timedate1"),
                                           QStringLiteral("org.freedesktop.DBus.Properties"),
                                           QStringLiteral("PropertiesChanged"));
            signal << QStringLiteral("org.freedesktop.timedate1")
                   << QVariantMap {{QStringLiteral("Timezone"), QStringLiteral("Asia/Tokyo")}}
                   << QStringList();
            // The spy exists before the signal is sent, so the change cannot slip by unseen.
            // wait() runs the real event loop for the D-Bus delivery while the virtual clock stays
            // at 01:00.
            QSignalSpy changed(&zone, &SystemTimeZone::changed);
            QVERIFY(timedated.send(signal));
            QVERIFY(changed.wait());
        } else {
            // Here no signal comes from the bus, so the refresh on waking has to pick up the new
            // zone itself.
            Q_EMIT m_sleep->didWake();
        }
        // Runs past both 03:00 and 12:00 UTC. A timer left over from the old zone would add a
        // second reminder at noon, so the count of one also proves that it was replaced.
        runUntil(at(13, 0));
        QCOMPARE(m_reminders.size(), 1);
        QCOMPARE(m_reminders.first().first, at(3, 0));
    }

    // Focus holds back the meeting alert of 09:29:00, while the wrap-up for the 10:00 end and the
    // reminder still come through in the same run.
    void wrapUpAndRemindersIgnoreSuppression()
    {
        setUp(at(9, 0));
        m_prefs->setSuppressDuringFocus(true);
        m_focus = true;
        m_prefs->setWrapUpEnabled(true);
        m_prefs->setWrapUpMinutes(5);
        m_prefs->setRemindersEnabled(true);
        m_store->events = {meeting(QStringLiteral("m"), at(9, 30), at(10, 0))};
        m_store->reminders = {reminderDue(QStringLiteral("r"), at(9, 40))};
        test::ConsoleCapture console;
        start();
        runUntil(at(10, 0));
        QVERIFY(m_alerts.isEmpty());
        QCOMPARE(m_wrapUps.size(), 1);
        QCOMPARE(m_reminders.size(), 1);
    }

    // Two leads for each occurrence give alerts at 09:55, 09:59, 13:55 and 13:59, four in all,
    // with "sibling" riding along at the first two. The Shortcut runs once across all of them: not
    // again for the second lead, for the later occurrence or for the sibling.
    void preMeetingShortcutRunsOncePerEvent()
    {
        setUp(at(9, 0));
        m_prefs->setLeadTimesSeconds({300, 60});
        m_prefs->setPreMeetingShortcutName(QStringLiteral(" Prepare "));
        // A recurring meeting (two occurrences) and another meeting riding with it.
        m_store->events = {meeting(QStringLiteral("daily"), at(10, 0), at(10, 15)),
                           meeting(QStringLiteral("sibling"), at(10, 0), at(10, 15)),
                           meeting(QStringLiteral("daily"), at(14, 0), at(14, 15))};
        start();
        runUntil(at(15, 0));
        QCOMPARE(m_alerts.size(), 4);
        // Stored as it is; the runner trims.
        QCOMPARE(m_shortcutRuns, QStringList {QStringLiteral(" Prepare ")});
    }

    void refreshTriggers()
    {
        setUp(at(9, 0));
        start();
        QCOMPARE(m_store->eventQueries, 1);
        // Takes the total number of queries expected so far. The first comparison shows that the
        // trigger only queued a refresh, the second that one pass of the event loop ran exactly
        // one. No virtual time passes in this test, so timers cannot add to the count.
        const auto expectRefresh = [this](int count) {
            QCOMPARE(m_store->eventQueries, count - 1);
            QCoreApplication::processEvents();
            QCOMPARE(m_store->eventQueries, count);
        };
        Q_EMIT m_store->calendarDatabaseChanged();
        expectRefresh(2);
        Q_EMIT m_sleep->didWake();
        expectRefresh(3);
        // The sound has no bearing on the schedule, but changing this preference still leads to a
        // refresh.
        m_prefs->setSoundName(QStringLiteral("Glass"));
        expectRefresh(4);
        m_scheduler->forceRefresh();
        expectRefresh(5);
        // Going to sleep queues nothing; only waking does.
        Q_EMIT m_sleep->willSleep();
        QCoreApplication::processEvents();
        QCOMPARE(m_store->eventQueries, 5);
    }

    // start() is never called here. Neither a forced refresh nor a wake may query the source in
    // this state, and no timer may be left that would do so later.
    void nothingRefreshesBeforeStartOrAfterDenial()
    {
        setUp(at(9, 0));
        m_store->events = {meeting(QStringLiteral("m"), at(10, 0), at(11, 0))};
        QCOMPARE(m_scheduler->displayString(), QStringLiteral("Quenrow"));
        m_scheduler->setDenied();
        m_scheduler->forceRefresh();
        Q_EMIT m_sleep->didWake();
        runUntil(at(11, 0));
        QCOMPARE(m_store->eventQueries, 0);
        QCOMPARE(m_scheduler->displayString(), QStringLiteral("\u26A0\uFE0E No calendar set up"));
        QCOMPARE(m_scheduler->syncHealth(), SyncHealth::accessDenied());
        QCOMPARE(m_clock->activeTimerCount(), 0);
    }

    void wakeAfterSleepingThroughAnAlertRecordsItMissed()
    {
        setUp(at(9, 0));
        m_store->events = {meeting(QStringLiteral("m"), at(10, 0), at(11, 0))};
        start();
        runUntil(at(9, 55));
        // Timers stand still while the machine sleeps past the alert moment.
        m_clock->suspend(10min);
        Q_EMIT m_sleep->didWake();
        runUntil(at(10, 30));
        QVERIFY(m_alerts.isEmpty());
        QVERIFY(m_scheduler->firedEventIDs().contains(
            EventScheduler::fireKey(QStringLiteral("m"), at(10, 0), 60)));
    }

    // The tick interval follows the time left until the event: 60 s at first, then 10 s, then 1 s
    // in the last minute and while the meeting runs. It is chosen at each tick, so a switch
    // happens only when a tick comes round.
    void countdownTicksAdaptToTheNextEvent()
    {
        setUp(at(9, 0));
        m_store->events = {meeting(QStringLiteral("Standup"), at(9, 10), at(9, 20))};
        QSignalSpy texts(m_scheduler.get(), &EventScheduler::displayStringChanged);
        start();
        QCOMPARE(m_scheduler->displayString(), QStringLiteral("10m \u2022 Standup"));
        QCOMPARE(m_scheduler->currentInterval(), 60s);
        // Five minutes ahead is still the 60 s class; the first tick that sees
        // the 10 s class switches.
        runUntil(at(9, 5));
        QCOMPARE(m_scheduler->currentInterval(), 60s);
        runUntil(at(9, 6));
        QCOMPARE(m_scheduler->currentInterval(), 10s);
        QCOMPARE(m_scheduler->displayString(), QStringLiteral("4m \u2022 Standup"));
        // With 50 s to go the text counts in seconds, so the ticks have to come every second to
        // keep it right.
        runUntil(at(9, 9, 10));
        QCOMPARE(m_scheduler->currentInterval(), 1s);
        QCOMPARE(m_scheduler->displayString(), QStringLiteral("50s \u2022 Standup"));
        runUntil(at(9, 15));
        QCOMPARE(m_scheduler->displayString(), QStringLiteral("Now: Standup"));
        QCOMPARE(m_scheduler->currentInterval(), 1s);
        runUntil(at(9, 20));
        QCOMPARE(m_scheduler->displayString(), QStringLiteral("No upcoming events"));
        QVERIFY(!m_scheduler->nextEvent());
        // No tick without an event: only the hourly health check is left.
        QCOMPARE(m_clock->activeTimerCount(), 1);
        QVERIFY(texts.count() > 10);
    }

    // The source stays empty and nothing triggers a refresh, so the age of the data is simply the
    // time since start(). The hourly check finds it stale at exactly 12 hours and updates the
    // number each hour after that.
    void syncHealthGoesStaleAfterTwelveHours()
    {
        setUp(at(0, 0));
        QSignalSpy health(m_scheduler.get(), &EventScheduler::syncHealthChanged);
        start();
        QCOMPARE(m_scheduler->syncHealth(), SyncHealth::healthy());
        QCOMPARE(m_scheduler->lastSuccessfulRefreshAt(), at(0, 0));
        runUntil(at(11, 59));
        QCOMPARE(m_scheduler->syncHealth(), SyncHealth::healthy());
        runUntil(at(12, 0));
        QCOMPARE(m_scheduler->syncHealth(), SyncHealth::staleData(12));
        runUntil(at(13, 0));
        QCOMPARE(m_scheduler->syncHealth(), SyncHealth::staleData(13));
        m_scheduler->forceRefresh();
        QCoreApplication::processEvents();
        QCOMPARE(m_scheduler->syncHealth(), SyncHealth::healthy());
        QCOMPARE(m_scheduler->lastSuccessfulRefreshAt(), at(13, 0));
        // The four are healthy at start, stale at 12 hours, stale at 13 hours and healthy after
        // the forced refresh. The hourly checks before noon found no change and sent nothing.
        QCOMPARE(health.count(), 4);
    }

    // Expected entries read "identifier/minutes@time". The minutes are those of the setting, even
    // where fewer are left.
    void wrapUp_data()
    {
        QTest::addColumn<QList<CalendarEvent>>("events");
        QTest::addColumn<QStringList>("expected");
        // The moment for this one, 08:58, is past when the scheduler starts at 09:00. As the
        // meeting is still running, the wrap-up fires at once instead of being dropped the way a
        // late alert is.
        QTest::newRow("ending in 3 minutes at launch")
            << QList {meeting(QStringLiteral("m"), at(8, 0), at(9, 3))}
            << QStringList {"m/5@09:00:00"};
        QTest::newRow("on time") << QList {meeting(QStringLiteral("m"), at(9, 30), at(10, 0))}
                                 << QStringList {"m/5@09:55:00"};
        QTest::newRow("two ending together")
            << QList {meeting(QStringLiteral("a"), at(9, 0), at(10, 0)),
                      meeting(QStringLiteral("b"), at(9, 30), at(10, 0))}
            << QStringList {"a/5@09:55:00", "b/5@09:55:00"};
        // The short meeting's moment at 10:25 goes by without a wrap-up; only the long one gets
        // its own, 5 minutes before 12:00.
        QTest::newRow("a short one inside a long one gets none")
            << QList {meeting(QStringLiteral("long"), at(9, 0), at(12, 0)),
                      meeting(QStringLiteral("short"), at(10, 0), at(10, 30))}
            << QStringList {"long/5@11:55:00"};
        // An event without an identifier is passed over and does not block the one after it, so b
        // still gets its wrap-up at 09:55.
        QTest::newRow("without an identifier the next one is taken")
            << QList {meeting(QString(), at(9, 0), at(9, 30), QStringLiteral("anon")),
                      meeting(QStringLiteral("b"), at(9, 10), at(10, 0))}
            << QStringList {"b/5@09:55:00"};
    }

    void wrapUp()
    {
        QFETCH(QList<CalendarEvent>, events);
        QFETCH(QStringList, expected);
        setUp(at(9, 0));
        m_prefs->setWrapUpEnabled(true);
        m_prefs->setWrapUpMinutes(5);
        m_store->events = events;
        start();
        runUntil(at(13, 0));
        QStringList wrapUps;
        for (const auto &[when, what] : std::as_const(m_wrapUps))
            wrapUps << what + u'@' + when.toString(QStringLiteral("HH:mm:ss"));
        QCOMPARE(wrapUps, expected);
    }

    // Covers the two ways of being off in one run: first 5 minutes with the feature not enabled,
    // then enabled with 0 minutes.
    void wrapUpOffOrZeroMinutesArmsNothing()
    {
        setUp(at(9, 0));
        m_store->events = {meeting(QStringLiteral("m"), at(9, 30), at(10, 0))};
        m_prefs->setWrapUpMinutes(5);
        start();
        runUntil(at(9, 30));
        // Both settings change before the event loop runs. The refresh they queue therefore sees
        // the feature enabled with 0 minutes and does not meet the 5 in between.
        m_prefs->setWrapUpEnabled(true);
        m_prefs->setWrapUpMinutes(0);
        runUntil(at(10, 30));
        QVERIFY(m_wrapUps.isEmpty());
    }

    // Reminders have a wider limit than alerts. One due 299 s before the start is still announced,
    // at once, and one due 300 s before is missed.
    void reminders_data()
    {
        QTest::addColumn<QList<Reminder>>("reminders");
        QTest::addColumn<qint64>("lead");
        QTest::addColumn<std::optional<QSet<QString>>>("enabledLists");
        QTest::addColumn<QStringList>("expected");
        // An absent set means that no lists are filtered out, which is not the same as an empty
        // set.
        const std::optional<QSet<QString>> all;
        QTest::newRow("10 minutes early") << QList {reminderDue(QStringLiteral("r"), at(9, 30))}
                                          << qint64(600) << all << QStringList {"r@09:20:00"};
        QTest::newRow("due 299 s ago") << QList {reminderDue(QStringLiteral("r"), at(8, 55, 1))}
                                       << qint64(0) << all << QStringList {"r@09:00:00"};
        QTest::newRow("due 300 s ago is missed")
            << QList {reminderDue(QStringLiteral("r"), at(8, 55))} << qint64(0) << all
            << QStringList {};
        QTest::newRow("two due together, in the order given")
            << QList {reminderDue(QStringLiteral("b"), at(9, 30)),
                      reminderDue(QStringLiteral("a"), at(9, 30))}
            << qint64(0) << all << QStringList {"b@09:30:00", "a@09:30:00"};
        // The source gives the later one first, so the order of firing has to come from the due
        // times, not from the list.
        QTest::newRow("earliest first")
            << QList {reminderDue(QStringLiteral("late"), at(9, 40)),
                      reminderDue(QStringLiteral("early"), at(9, 20))}
            << qint64(0) << all << QStringList {"early@09:20:00", "late@09:40:00"};
        // Filtering drops "off", whose list is not in the set. A reminder that belongs to no list
        // passes the filter.
        QTest::newRow("list not enabled")
            << QList {reminderDue(QStringLiteral("off"), at(9, 30), QStringLiteral("home")),
                      reminderDue(QStringLiteral("on"), at(9, 40), QStringLiteral("work")),
                      reminderDue(QStringLiteral("nolist"), at(9, 50))}
            << qint64(0) << std::optional(QSet<QString> {QStringLiteral("work")})
            << QStringList {"on@09:40:00", "nolist@09:50:00"};
        Reminder undated = reminderDue(QStringLiteral("undated"), at(9, 30));
        undated.dueDateComponents.reset();
        Reminder badZone = reminderDue(QStringLiteral("badzone"), at(9, 30));
        // A zone that does not exist gives an invalid QTimeZone, so no due moment can be made from
        // the date and time. Such a reminder is left out, like the undated one.
        badZone.dueDateComponents->timeZone = QTimeZone(QByteArrayLiteral("Nowhere/Atlantis"));
        QTest::newRow("no date, or none that can be made")
            << QList {undated, badZone} << qint64(0) << all << QStringList {};
        Reminder allDay = reminderDue(QStringLiteral("day"), at(0, 0));
        allDay.dueDateComponents->time.reset();
        allDay.dueDateComponents->timeZone.reset();
        // Due on 6 January, the day after the start, with neither time nor zone. The user's zone
        // is UTC here, so the moment is midnight UTC.
        allDay.dueDateComponents->date = QDate(2026, 1, 6);
        QTest::newRow("a date alone is midnight in the user's zone")
            << QList {allDay} << qint64(0) << all << QStringList {"day@00:00:00"};
    }

    void reminders()
    {
        QFETCH(QList<Reminder>, reminders);
        QFETCH(qint64, lead);
        QFETCH(std::optional<QSet<QString>>, enabledLists);
        QFETCH(QStringList, expected);
        setUp(at(9, 0));
        m_prefs->setRemindersEnabled(true);
        m_prefs->setReminderLeadTimeSeconds(lead);
        m_prefs->setEnabledReminderListIDs(enabledLists);
        m_store->reminders = reminders;
        start();
        // A full day, so that the date-only reminder falls inside the run at 00:00 on the next
        // day. Only the time of day is compared.
        runUntil(at(9, 0).addDays(1));
        QStringList fired;
        for (const auto &[when, what] : std::as_const(m_reminders))
            fired << what + u'@' + when.toString(QStringLiteral("HH:mm:ss"));
        QCOMPARE(fired, expected);
    }

    void alertsFromTheCalendarStoreFollowItsChanges()
    {
        test::IsolatedHome home;
        setUp(at(9, 0));
        const QString path = home.root() + QStringLiteral("/work.ics");
        test::writeFile(path,
                        calendarFile({{"first", "20260105T100000Z", "20260105T110000Z"},
                                      {"second", "20260105T110000Z", "20260105T120000Z"}}));
        EventStore store(*m_clock);
        QVERIFY(store.database().addSource(CalendarSource::Kind::file, path).ok());
        QVERIFY(test::waitUntilLoaded(store.database()));
        // The helper start() would use the fake source. The display string is checked straight
        // away, which shows that start() refreshes before it returns.
        m_scheduler->start(store);
        QCOMPARE(m_scheduler->displayString(), QStringLiteral("1h \u2022 first"));
        runUntil(at(10, 30));

        // The second meeting moves; the store's change notice re-arms it.
        QSignalSpy changed(&store, &EventStore::calendarDatabaseChanged);
        // Replaced whole, as sync tools do.
        QSaveFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(calendarFile({{"first", "20260105T100000Z", "20260105T110000Z"},
                                 {"second", "20260105T113000Z", "20260105T120000Z"}}));
        QVERIFY(file.commit());
        // The store lets a burst of file changes settle on its clock first.
        QTRY_VERIFY_WITH_TIMEOUT((runUntil(m_clock->now().addSecs(1)), !changed.isEmpty()), 10000);
        runUntil(at(12, 0));
        QStringList titles;
        for (const Alert &alert : std::as_const(m_alerts))
            titles << alert.title + u'@' + alert.at.toString(QStringLiteral("HH:mm:ss"));
        // The second alert follows the new start of 11:30. An entry at 10:59:00 would mean that
        // the timer for the old start was still armed.
        QCOMPARE(titles, (QStringList {"first@09:59:00", "second@11:29:00"}));
    }

    // 500 series that repeat every second since 2020 beside an ordinary
    // calendar: the busy series are left out, each logged once, and the
    // ordinary meeting is alerted on time.
    void recurrenceBombLeavesTheRestAlerted()
    {
        test::IsolatedHome home;
        setUp(at(9, 0));
        QByteArray bomb = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Quenrow//Tests//EN\r\n";
        for (int i = 0; i < 500; ++i)
            bomb += "BEGIN:VEVENT\r\nUID:ping-" + QByteArray::number(i)
                + "\r\nSUMMARY:Ping\r\nDTSTAMP:20200101T000000Z\r\nDTSTART:20200101T000000Z\r\n"
                  "DURATION:PT1S\r\nRRULE:FREQ=SECONDLY\r\nEND:VEVENT\r\n";
        bomb += "END:VCALENDAR\r\n";
        test::writeFile(home.root() + QStringLiteral("/bomb.ics"), bomb);
        test::writeFile(home.root() + QStringLiteral("/work.ics"),
                        calendarFile({{"review", "20260105T090200Z", "20260105T093000Z"}}));

        // In place before the store is created, so that messages from the very first load are
        // caught.
        test::LogCapture log;
        EventStore store(*m_clock);
        for (const char *name : {"/bomb.ics", "/work.ics"})
            QVERIFY(store.database()
                        .addSource(CalendarSource::Kind::file, home.root() + QLatin1String(name))
                        .ok());
        QVERIFY(test::waitUntilLoaded(store.database()));
        m_scheduler->start(store);
        QCOMPARE(m_scheduler->displayString(), QStringLiteral("2m \u2022 review"));
        // Refreshes a day later expand a new window; a reload builds new collections.
        runUntil(at(9, 5));
        // A forced refresh and a reload of the files both make the database look at the busy
        // series again, which must not log them a second time.
        m_scheduler->forceRefresh();
        store.database().refresh();
        QVERIFY(test::waitUntilLoaded(store.database()));
        // Jumps a day in one step instead of going timer by timer, so the refresh that follows
        // asks for a window that does not overlap the first moments.
        m_clock->advanceTo(m_clock->now().addDays(1));
        m_scheduler->forceRefresh();
        QCoreApplication::processEvents();

        QStringList titles;
        for (const Alert &alert : std::as_const(m_alerts))
            titles << alert.title + u'@' + alert.at.toString(QStringLiteral("HH:mm:ss"));
        QCOMPARE(titles, (QStringList {"review@09:01:00"}));
        const QStringList skipped = log.messages(QStringLiteral("CalendarDatabase"))
                                        .filter(QStringLiteral("Skipped the repeating event"));
        QCOMPARE(skipped.size(), 500);
        // 500 messages, all different, means one for each series. The total alone could also come
        // from a few series logged many times.
        QCOMPARE(QSet<QString>(skipped.cbegin(), skipped.cend()).size(), 500);
    }

    // A subscription that trickles one byte every 20 s beside a good one: the
    // first schedule starts once the good one is in and the grace is over, and
    // the slow download ends at its deadline with a plain-words error.
    void slowFeedDoesNotHoldUpTheFirstSchedule()
    {
        test::IsolatedHome home;
        setUp(at(9, 0));
        test::LoopbackHttpServer server;
        server.server().Get("/team.ics", [](const httplib::Request &, httplib::Response &response) {
            response.set_content(
                calendarFile({{"review", "20260105T091000Z", "20260105T093000Z"}}).toStdString(),
                "text/calendar");
        });
        server.serveTrickle("/private-4kq/slow.ics", "text/calendar");
        QVERIFY(server.start());

        const QString settings = home.root() + QStringLiteral("/sources.json");
        {
            CalendarSourceSettings list(settings);
            list.load();
            QVERIFY(list.add(CalendarSource::Kind::url,
                             server.url(QStringLiteral("/private-4kq/slow.ics?token=s3cr3t")),
                             QStringLiteral("Slow feed"))
                        .ok());
            QVERIFY(list.add(CalendarSource::Kind::url, server.url(QStringLiteral("/team.ics")), {})
                        .ok());
        }
        test::LogCapture log;
        auto owned = std::make_unique<IcalCalendarDatabase>(*m_clock, settings);
        // The reference stays valid after the move below, because only the pointer changes hands
        // and the database object stays where it is. It must not be used once the store is gone.
        IcalCalendarDatabase &database = *owned;
        EventStore store(std::move(owned), *m_clock);
        // The good feed has arrived, but the slow one is still loading, so startup is not finished
        // yet. Only the grace period, which runs on the virtual clock, can end it.
        QTRY_VERIFY(database.hasReadableSource());
        QVERIFY(database.isStarting());
        QSignalSpy started(&database, &CalendarDatabase::startupFinished);
        m_clock->advance(IcalCalendarDatabase::startupGrace);
        QCOMPARE(started.count(), 1);
        QVERIFY(database.isLoading());
        QVERIFY(QCoro::waitFor(store.requestAccess()));
        m_scheduler->start(store);
        // The grace has used up part of the first minute, so the meeting at 09:10 shows as 9m and
        // not 10m. The slow download is still running at this point.
        QCOMPARE(m_scheduler->displayString(), QStringLiteral("9m \u2022 review"));

        // Sources keep the order in which they were added, and the slow feed was added first.
        const QString slow = database.sources().first().identifier;
        // 61 s after the database was created at 09:00:00, just beyond the 60 s allowed. The
        // deadline passes in virtual time; ending the transfer then takes a little real time,
        // hence the polling that follows.
        runUntil(at(9, 1, 1));
        QTRY_VERIFY(!database.isLoading());
        const CalendarSourceStatus status = database.sourceStatus(slow);
        QCOMPARE(status.error, std::optional(CalendarSourceError::timedOut));
        QCOMPARE(status.detail, QStringLiteral("the download took longer than 60 seconds"));
        const QStringList lines = log.messages(QStringLiteral("CalendarDatabase"));
        QCOMPARE(lines.size(), 1);
        QVERIFY2(
            lines.first().startsWith(u"Could not update the calendar \"Slow feed\" (127.0.0.1:"),
            qPrintable(lines.first()));
        // The address in the log is cut down to host, port and file name. Directory and query may
        // carry a private token and must not appear, so the text after the port is compared
        // exactly.
        QVERIFY(lines.first().endsWith(u"/…/slow.ics): the download took longer than 60 seconds"));

        runUntil(at(9, 10));
        QCOMPARE(m_alerts.size(), 1);
        QCOMPARE(m_alerts.first().title + m_alerts.first().at.toString(QStringLiteral("@HH:mm:ss")),
                 QStringLiteral("review@09:09:00"));
    }

    void untitledEventsReadEvent_data()
    {
        QTest::addColumn<QByteArray>("summary");
        QTest::newRow("empty SUMMARY") << QByteArray("SUMMARY:\r\n");
        QTest::newRow("blank SUMMARY") << QByteArray("SUMMARY:  \\n \r\n");
        QTest::newRow("no SUMMARY") << QByteArray();
    }

    void untitledEventsReadEvent()
    {
        QFETCH(QByteArray, summary);
        test::IsolatedHome home;
        setUp(at(9, 0));
        const QString path = home.root() + QStringLiteral("/untitled.ics");
        // Written out by hand because calendarFile() always adds a SUMMARY, and here the line has
        // to be empty, blank or left out altogether.
        test::writeFile(path,
                        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Quenrow//Tests//EN\r\n"
                        "BEGIN:VEVENT\r\nUID:u\r\nDTSTAMP:20260101T000000Z\r\n"
                        "DTSTART:20260105T090300Z\r\nDTEND:20260105T093000Z\r\n"
                            + summary + "END:VEVENT\r\nEND:VCALENDAR\r\n");
        EventStore store(*m_clock);
        QVERIFY(store.database().addSource(CalendarSource::Kind::file, path).ok());
        QVERIFY(test::waitUntilLoaded(store.database()));
        std::optional<AlertEvent> shown;
        // Replaces the recorder from setUp(), so m_alerts stays empty in this test. The title is
        // checked on the AlertEvent made from the callback's arguments, as well as in the
        // countdown.
        m_scheduler->onFire = [&](const CalendarEvent &event, const QList<CalendarEvent> &siblings,
                                  const std::optional<QString> &conflict) {
            shown = AlertEvent::from(event, siblings, conflict);
        };
        m_scheduler->start(store);
        runUntil(at(9, 1));
        QCOMPARE(m_scheduler->displayString(), QStringLiteral("2m \u2022 Event"));
        runUntil(at(9, 2, 1));
        QVERIFY(shown);
        QCOMPARE(shown->title, QStringLiteral("Event"));
    }

    // The reminder is armed for 09:30 or earlier when the setting goes off. The refresh that
    // follows must cancel that timer and must not ask the source for reminders again, so the count
    // stays at the one query from start().
    void remindersOffCancelTheTimer()
    {
        setUp(at(9, 0));
        m_prefs->setRemindersEnabled(true);
        m_store->reminders = {reminderDue(QStringLiteral("r"), at(9, 30))};
        start();
        m_prefs->setRemindersEnabled(false);
        runUntil(at(10, 0));
        QVERIFY(m_reminders.isEmpty());
        QCOMPARE(m_store->reminderQueries, 1);
    }
};

QTEST_GUILESS_MAIN(TestEventScheduler)
#include "tst_EventScheduler.moc"
