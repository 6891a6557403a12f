/*
 * Runs EventStore against .ics files loaded from disk, with a clock the tests move by hand, so
 * that a time window gives the same answer on each run. init() builds a new home, clock and store
 * for a test, and cleanup() takes them down again. A test adds sources to the store's database,
 * waits for the load to finish, then queries the store and compares titles in the order returned.
 * Filters, enabled calendars and access requests are set or made on the store itself, while
 * sources go in through its database.
 */
#include "base/ManualClock.h"
#include "calendar/EventStore.h"
#include "platform/calendar/CalendarDatabase.h"
#include "support/CalendarTesting.h"
#include "support/IsolatedHome.h"

#include <QSignalSpy>
#include <QTest>

#include <ctime>

using namespace quenrow;
using namespace quenrow::test;

namespace {

// Keeps the order of the input, so comparing the result checks sorting as well as content. An
// event without a title becomes an empty string and still takes its place in the list.
QStringList titles(const QList<CalendarEvent> &events)
{
    QStringList result;
    for (const CalendarEvent &event : events)
        result.append(event.title.value_or(QString()));
    return result;
}

QStringList titles(const QList<Reminder> &reminders)
{
    QStringList result;
    for (const Reminder &reminder : reminders)
        result.append(reminder.title);
    return result;
}

} // namespace

class TestEventStore : public QObject
{
    Q_OBJECT

private:
    // The order matters: the store is built on the clock, and members are destroyed in reverse, so
    // the store would go first even without cleanup().
    std::unique_ptr<IsolatedHome> m_home;
    std::unique_ptr<ManualClock> m_clock; // 2026-01-05 09:00 UTC, 10:00 in Berlin
    std::unique_ptr<EventStore> m_store;

    // Waits for the load, since a query made straight after addSource() could still see the old
    // state. A failing QVERIFY returns from this helper only: the test is marked as failed, but
    // its body carries on after the call.
    void addFile(const QString &fixture)
    {
        QVERIFY(m_store->database()
                    .addSource(CalendarSource::Kind::file, calendarFixture(fixture))
                    .ok());
        QVERIFY(waitUntilLoaded(m_store->database()));
    }

    // The first calendar with this title wins. An unknown title gives an empty string, which
    // enabledCalendars() uses to recognise a calendar that is gone. Call it only after the sources
    // have loaded.
    QString calendarIdentifier(const QString &title)
    {
        for (const CalendarInfo &calendar : m_store->allCalendars()) {
            if (calendar.title == title)
                return calendar.calendarIdentifier;
        }
        return {};
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Local days depend on the zone: midnight in Berlin is 23:00 UTC of the day before in
        // January. The zone is set before the first store exists, and tzset() makes the C library
        // take up the new value.
        qputenv("TZ", "Europe/Berlin");
        tzset();
    }

    void init()
    {
        m_home = std::make_unique<IsolatedHome>();
        m_clock = std::make_unique<ManualClock>();
        m_store = std::make_unique<EventStore>(*m_clock);
        QVERIFY(waitUntilLoaded(m_store->database()));
    }

    void cleanup()
    {
        // Reverse order of init(): the store goes before the clock it was given, and the home
        // directory goes last.
        m_store.reset();
        m_clock.reset();
        m_home.reset();
    }

    void upcomingEventsRunningFirstByStart()
    {
        addFile(QStringLiteral("store/work.ics"));
        addFile(QStringLiteral("store/home.ics"));

        // The all-day event began at midnight and runs all day; the meeting that
        // ended as the query runs, and the one starting as the window closes, are out.
        QCOMPARE(titles(m_store->upcomingEvents(86400)),
                 (QStringList {"All hands", "Standup", "Design review", "Pairing", "School run",
                               "Tomorrow morning"}));

        // Two titles leave the list for different reasons: the filter drops "All hands", and the
        // shorter window, which now closes at 11:00 UTC, drops "Tomorrow morning". The filter
        // stays set for the queries below.
        m_store->setEventFilter([](const CalendarEvent &event) { return !event.isAllDay; });
        QCOMPARE(titles(m_store->upcomingEvents(7200)),
                 (QStringList {"Standup", "Design review", "Pairing", "School run"}));

        // Ten minutes later the standup is still running; at its end it is gone.
        m_clock->advance(std::chrono::minutes(10));
        // It is now 09:10 UTC and the window closes at 09:20, so an event that started earlier
        // counts as long as it has not ended.
        QCOMPARE(titles(m_store->upcomingEvents(600)), {QStringLiteral("Standup")});
        m_clock->advance(std::chrono::minutes(10));
        // At 09:20 UTC, 3000 seconds reach to 10:10. The three meetings left start inside that
        // span, and the standup's end is already outside it.
        QCOMPARE(titles(m_store->upcomingEvents(3000)),
                 (QStringList {"Design review", "Pairing", "School run"}));
    }

    void enabledCalendars_data()
    {
        QTest::addColumn<std::optional<QStringList>>("enabled");
        QTest::addColumn<QStringList>("expected");

        // An optional without a value means no restriction, while one holding an empty list lets
        // nothing through. The two must not be merged, or switching off the last calendar would
        // show them all.
        QTest::newRow("absent: every calendar")
            << std::optional<QStringList>()
            << QStringList {"Standup", "Design review", "Pairing", "School run",
                            "Tomorrow morning"};
        QTest::newRow("empty: none")
            << std::optional<QStringList>(QStringList {}) << QStringList {};
        QTest::newRow("only calendars that are gone")
            << std::optional<QStringList>(QStringList {"5B0E9C52-0000-4000-8000-000000000000"})
            << QStringList {};
        QTest::newRow("one calendar")
            << std::optional<QStringList>(QStringList {"home"}) << QStringList {"School run"};
        QTest::newRow("one calendar and one that is gone")
            << std::optional<QStringList>(QStringList {"Work", "gone"})
            << QStringList {"Standup", "Design review", "Pairing", "Tomorrow morning"};
    }

    void enabledCalendars()
    {
        QFETCH(std::optional<QStringList>, enabled);
        QFETCH(QStringList, expected);
        addFile(QStringLiteral("store/work.ics"));
        addFile(QStringLiteral("store/home.ics"));

        std::optional<QSet<QString>> identifiers;
        if (enabled) {
            identifiers.emplace();
            // Rows name calendars by title because identifiers are known only after loading. A
            // title that matches nothing is inserted as it stands and so acts as the identifier of
            // a calendar that no longer exists.
            for (const QString &title : *enabled) {
                const QString identifier = calendarIdentifier(title);
                identifiers->insert(identifier.isEmpty() ? title : identifier);
            }
        }
        // The store takes a callback, not a set. The lambda holds its own copy of the identifiers,
        // so it does not depend on this local variable.
        m_store->setEnabledCalendarIDs([identifiers] { return identifiers; });
        m_store->setEventFilter([](const CalendarEvent &event) { return !event.isAllDay; });
        QCOMPARE(titles(m_store->upcomingEvents(86400)), expected);
    }

    void upcomingReminders()
    {
        addFile(QStringLiteral("store/tasks.ics"));
        // waitFor() runs an event loop until the coroutine finishes, which lets a test function
        // without co_await use the result directly.
        const QList<Reminder> reminders = QCoro::waitFor(m_store->upcomingReminders(86400));
        QCOMPARE(titles(reminders),
                 (QStringList {"Due 23 h ago", "Due tomorrow", "Date only today"}));
        QCOMPARE(reminders.first().calendarTitle, QStringLiteral("Errands"));
        QCOMPARE(reminders.first().dueDateComponents->timeZone, QTimeZone::utc());
        QVERIFY(!reminders.last().dueDateComponents->time);
        // With a window of zero seconds the overdue reminder and the one dated today without a
        // time remain; only the one due tomorrow drops out.
        QCOMPARE(titles(QCoro::waitFor(m_store->upcomingReminders(0))),
                 (QStringList {"Due 23 h ago", "Date only today"}));
    }

    void calendarsSortByAccountThenTitle()
    {
        writeFile(m_home->root() + QStringLiteral("/sync/acme/beta/a.ics"),
                  "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nEND:VCALENDAR\r\n");
        // This folder holds no .ics file, only a display name, and must still be listed. The
        // "beta" calendar has no entries and goes by its folder name, while "chores", holding just
        // a VTODO, belongs to the reminder lists and not to the calendars.
        writeFile(m_home->root() + QStringLiteral("/sync/acme/Ops/displayname"), "Ops\n");
        writeFile(m_home->root() + QStringLiteral("/sync/acme/chores/c.ics"),
                  "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VTODO\r\nUID:c\r\nSUMMARY:Bins\r\n"
                  "END:VTODO\r\nEND:VCALENDAR\r\n");
        QVERIFY(
            m_store->database()
                .addSource(CalendarSource::Kind::folder, m_home->root() + QStringLiteral("/sync"))
                .ok());
        // There is no separate wait for the folder source; the wait inside addFile() covers it
        // too.
        addFile(QStringLiteral("store/home.ics"));
        addFile(QStringLiteral("store/work.ics"));
        addFile(QStringLiteral("store/tasks.ics"));

        // Plain comparison: upper case sorts before lower case.
        QCOMPARE(titles(m_store->allCalendars()),
                 (QStringList {"On this computer/Work", "On this computer/home", "acme/Ops",
                               "acme/beta"}));
        QCOMPARE(titles(m_store->allReminderLists()),
                 (QStringList {"On this computer/Errands", "acme/chores"}));
    }

    void accessNeedsAReadableSource()
    {
        QVERIFY(!QCoro::waitFor(m_store->requestAccess()));
        QVERIFY(m_store->allCalendars().isEmpty());

        // A source is there, but nothing in it can be read as a calendar.
        writeFile(m_home->root() + QStringLiteral("/cal.ics"), "not a calendar\r\n");
        QVERIFY(
            m_store->database()
                .addSource(CalendarSource::Kind::file, m_home->root() + QStringLiteral("/cal.ics"))
                .ok());
        QVERIFY(!QCoro::waitFor(m_store->requestAccess()));
        QVERIFY(!QCoro::waitFor(m_store->requestRemindersAccess()));

        // Asked while the first load is still running: the answer waits for it.
        copyFixture(QStringLiteral("store/work.ics"), m_home->root() + QStringLiteral("/work.ics"));
        // Uses addSource() directly because addFile() would wait for the load and leave nothing
        // pending to ask about.
        QVERIFY(
            m_store->database()
                .addSource(CalendarSource::Kind::file, m_home->root() + QStringLiteral("/work.ics"))
                .ok());
        QVERIFY(m_store->database().isLoading());
        QVERIFY(QCoro::waitFor(m_store->requestAccess()));
        QVERIFY(QCoro::waitFor(m_store->requestRemindersAccess()));
    }

    void databaseChangesArePassedOn()
    {
        // The spy has to be connected before the source is added. One added file must give exactly
        // one signal, not one for each step of the load.
        QSignalSpy changed(m_store.get(), &EventStore::calendarDatabaseChanged);
        addFile(QStringLiteral("store/home.ics"));
        QCOMPARE(changed.count(), 1);
    }
};

QTEST_GUILESS_MAIN(TestEventStore)
#include "tst_EventStore.moc"
