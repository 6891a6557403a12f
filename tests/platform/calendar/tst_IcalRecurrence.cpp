/*
 * Checks how an iCalendar file is turned into calendar events by querying IcalCalendarDatabase and
 * comparing readable descriptions of the result. The process is first pinned to one time zone and
 * an isolated home, then a shared database loads a fixture that the table-driven occurrence tests
 * and the last two tests query through a UID filter. Tests that need another file or another zone
 * build their own database in a temporary directory, sharing just the clock. Loading finishes
 * after the call that starts it, so each add or refresh is followed by a wait before any query.
 */
#include "base/ManualClock.h"
#include "platform/calendar/IcalCalendarDatabase.h"
#include "support/CalendarTesting.h"
#include "support/IsolatedHome.h"
#include "support/LogCapture.h"

#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <ctime>

using namespace quenrow;
using namespace quenrow::test;

// Expansion of recurring events, time zones and all-day events, read from one
// iCalendar file through the database.
class TestIcalRecurrence : public QObject
{
    Q_OBJECT

private:
    // Created before the shared database and released after it, so the database lives entirely
    // inside the isolated home.
    std::unique_ptr<IsolatedHome> m_home;
    // Also handed to the databases that individual tests build. It is declared before m_database,
    // so default member destruction would take the database down first too.
    std::unique_ptr<ManualClock> m_clock;
    std::unique_ptr<IcalCalendarDatabase> m_database;

    // Narrows a query on the shared database to one series, since the fixture holds many events
    // whose windows overlap. The match is on the end of the identifier, and the slash anchors it:
    // "sync" would not pick up ".../weekly-sync". The order delivered by the database is kept.
    QList<CalendarEvent> eventsOf(const QString &uid, const QDateTime &from, const QDateTime &to)
    {
        QList<CalendarEvent> events = m_database->events(from, to, std::nullopt);
        events.removeIf([&](const CalendarEvent &event) {
            return !event.eventIdentifier.endsWith(u'/' + uid);
        });
        return events;
    }

    // Expects ISO text ending in Z, so the instant does not depend on the pinned zone. Text that
    // does not parse yields an invalid QDateTime rather than a test failure.
    static QDateTime utc(const char *text)
    {
        return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate).toUTC();
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Floating and all-day times are local: pin a zone without DST, far from UTC.
        qputenv("TZ", "Asia/Kolkata");
        // Changing the variable alone does not make the C library reread it; this has to happen
        // before the database loads and converts local times.
        tzset();
        m_home = std::make_unique<IsolatedHome>();
        m_clock = std::make_unique<ManualClock>();
        m_database = std::make_unique<IcalCalendarDatabase>(*m_clock);
        QVERIFY(m_database
                    ->addSource(CalendarSource::Kind::file,
                                calendarFixture(QStringLiteral("recurrence.ics")))
                    .ok());
        // A successful addSource() does not mean the events are there yet. Without this wait the
        // later queries could run against an empty database.
        QVERIFY(waitUntilLoaded(*m_database));
        // A failure in initTestCase() stops Qt Test from running the other tests, so a fixture
        // that did not load shows up here once instead of as many empty results.
        QCOMPARE(m_database->sourceStatus(m_database->sources().first().identifier).state,
                 CalendarSourceStatus::State::ready);
    }

    void cleanupTestCase()
    {
        m_database.reset();
        m_home.reset();
    }

    // Expected entries are written as UTC start/end for timed events, as "day first..end" for
    // all-day events with the end day excluded, and as a lone start when the event has no length.
    // The lists are compared in order, so rows must be in the order the events come back.
    void occurrences_data()
    {
        QTest::addColumn<QString>("uid");
        QTest::addColumn<QDateTime>("from");
        QTest::addColumn<QDateTime>("to");
        QTest::addColumn<QStringList>("expected");

        const QDateTime january = utc("2026-01-01T00:00:00Z");
        const QDateTime march = utc("2026-03-01T00:00:00Z");
        QTest::newRow("weekly series with an EXDATE and a moved occurrence")
            << "weekly-sync" << january << march
            << QStringList {"2026-01-05T09:00:00Z/2026-01-05T09:30:00Z",
                            "2026-01-12T09:00:00Z/2026-01-12T09:30:00Z",
                            "2026-01-27T13:00:00Z/2026-01-27T13:30:00Z",
                            "2026-02-02T09:00:00Z/2026-02-02T09:30:00Z",
                            "2026-02-09T09:00:00Z/2026-02-09T09:30:00Z"};
        // The UTC start drops from 15:00 to 14:00 between 5 and 12 March: the wall-clock hour
        // stays put while the zone's offset moves forward by one hour.
        QTest::newRow("zone defined only by the file, across its DST change")
            << "contoso-weekly" << march << utc("2026-04-01T00:00:00Z")
            << QStringList {"2026-03-05T15:00:00Z/2026-03-05T16:00:00Z",
                            "2026-03-12T14:00:00Z/2026-03-12T15:00:00Z"};
        QTest::newRow("system zone named by TZID")
            << "new-york" << january << march
            << QStringList {"2026-01-10T14:00:00Z/2026-01-10T15:00:00Z"};
        // 00:00 UTC is 09:00 in Tokyo, so the result shows that the prefix was stripped; falling
        // back to local time would have given 03:30 UTC for the same wall-clock hour.
        QTest::newRow("zone behind a vendor prefix")
            << "tokyo-prefixed" << january << march
            << QStringList {"2026-01-10T00:00:00Z/2026-01-10T00:45:00Z"};
        QTest::newRow("Windows zone name")
            << "windows-name" << january << march
            << QStringList {"2026-01-10T01:00:00Z/2026-01-10T01:15:00Z"};
        // 04:30 UTC is 10:00 in Kolkata, which is UTC+5:30.
        QTest::newRow("unknown zone reads as local time")
            << "unknown-zone" << january << march
            << QStringList {"2026-01-10T04:30:00Z/2026-01-10T04:45:00Z"};
        QTest::newRow("floating time is local time")
            << "floating" << january << march
            << QStringList {"2026-01-10T02:30:00Z/2026-01-10T03:00:00Z"};
        // Two days long: 12 and 13 January are covered, and 14 January is the excluded end.
        QTest::newRow("DATE values make an all-day event")
            << "offsite" << january << march << QStringList {"day 2026-01-12..2026-01-14"};
        // The weekly step from 3 January would reach 10 January, which is the day missing from the
        // list.
        QTest::newRow("all-day series with a DATE EXDATE")
            << "all-day-weekly" << january << march
            << QStringList {"day 2026-01-03..2026-01-04", "day 2026-01-17..2026-01-18",
                            "day 2026-01-24..2026-01-25"};
        QTest::newRow("daily series started eleven years ago")
            << "daily-since-2015" << utc("2026-01-05T00:00:00Z") << utc("2026-01-07T00:00:00Z")
            << QStringList {"2026-01-05T07:00:00Z/2026-01-05T07:15:00Z",
                            "2026-01-06T07:00:00Z/2026-01-06T07:15:00Z"};
        // The Thursdays 1 and 15 January also lie in the window but belong to the off weeks.
        // Counting the fortnights from the window's start instead of the series' start could pick
        // those.
        QTest::newRow("fortnightly series keeps its weeks after years")
            << "biweekly-since-2019" << january << utc("2026-02-01T00:00:00Z")
            << QStringList {"2026-01-08T14:00:00Z/2026-01-08T15:00:00Z",
                            "2026-01-22T14:00:00Z/2026-01-22T15:00:00Z"};
        // January 2026 has five Fridays, the last on the 30th, so a rule read as "fourth Friday"
        // would give the 23rd and fail.
        QTest::newRow("last Friday of the month")
            << "last-friday" << january << utc("2026-02-01T00:00:00Z")
            << QStringList {"2026-01-30T16:00:00Z/2026-01-30T17:00:00Z"};
        // 02:00 plus seven hours is 09:00; the next step, 16:00, is past the window's end at
        // 12:00.
        QTest::newRow("hourly rule keeps its interval")
            << "every-7-hours" << utc("2026-01-05T00:00:00Z") << utc("2026-01-05T12:00:00Z")
            << QStringList {"2026-01-05T02:00:00Z/2026-01-05T02:05:00Z",
                            "2026-01-05T09:00:00Z/2026-01-05T09:05:00Z"};
        // Steps of 50 minutes do not divide a day evenly, so the phase at 09:00 depends on every
        // step since the start. The step after 10:40 is 11:30, outside the window.
        QTest::newRow("sub-daily rule from years ago keeps its steps")
            << "every-50-minutes-since-2019" << utc("2026-01-05T09:00:00Z")
            << utc("2026-01-05T11:00:00Z")
            << QStringList {"2026-01-05T09:00:00Z/2026-01-05T09:10:00Z",
                            "2026-01-05T09:50:00Z/2026-01-05T10:00:00Z",
                            "2026-01-05T10:40:00Z/2026-01-05T10:50:00Z"};
        QTest::newRow("RDATE adds to a counted rule")
            << "with-rdate" << january << march
            << QStringList {"2026-01-05T12:00:00Z/2026-01-05T12:30:00Z",
                            "2026-01-06T12:00:00Z/2026-01-06T12:30:00Z",
                            "2026-01-09T12:00:00Z/2026-01-09T12:30:00Z",
                            "2026-01-11T12:00:00Z/2026-01-11T12:30:00Z"};
        QTest::newRow("cancelled occurrence is left out")
            << "cancelled-one" << january << march
            << QStringList {"2026-01-05T13:00:00Z/2026-01-05T13:30:00Z",
                            "2026-01-07T13:00:00Z/2026-01-07T13:30:00Z"};
        QTest::newRow("cancelled event is left out")
            << "cancelled-all" << january << march << QStringList {};
        QTest::newRow("override without its series stands alone")
            << "orphan" << january << march
            << QStringList {"2026-01-07T10:00:00Z/2026-01-07T10:15:00Z"};
        QTest::newRow("occurrence moved long before the loaded range")
            << "moved-back" << january << march
            << QStringList {"2026-01-06T15:00:00Z/2026-01-06T15:30:00Z",
                            "2026-01-20T15:00:00Z/2026-01-20T15:30:00Z"};
        QTest::newRow("event without end or duration")
            << "no-end" << january << march << QStringList {"2026-01-08T17:00:00Z"};
        QTest::newRow("DATE and floating EXDATE in a zoned series")
            << "date-exdate" << january << march
            << QStringList {"2026-01-05T11:30:00Z/2026-01-05T12:30:00Z"};
        // Both edges are tested. The 09:00 to 09:30 occurrence has begun before the window opens
        // at 09:15 but still overlaps it, so it is returned whole and not clipped. The one
        // starting at 13:00 on 27 January coincides with the window's end and is left out.
        QTest::newRow("window cuts a series")
            << "weekly-sync" << utc("2026-01-12T09:15:00Z") << utc("2026-01-27T13:00:00Z")
            << QStringList {"2026-01-12T09:00:00Z/2026-01-12T09:30:00Z"};
    }

    void occurrences()
    {
        QFETCH(QString, uid);
        QFETCH(QDateTime, from);
        QFETCH(QDateTime, to);
        QFETCH(QStringList, expected);
        QCOMPARE(describe(eventsOf(uid, from, to)), expected);
    }

    // Rules that would keep the main thread busy for minutes (every second
    // since 2020) are left out with one log line, remembered across queries
    // and reloads; rules that only look busy keep every occurrence.
    void busySeriesAreLeftOut_data()
    {
        QTest::addColumn<QByteArray>("timing");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<bool>("skipped");

        // An empty expected list goes with skipped = true; the flag then demands exactly one log
        // line, so a silently dropped series fails.
        QTest::newRow("every second since 2020")
            << QByteArray("DTSTART:20200101T000000Z\r\nRRULE:FREQ=SECONDLY") << QStringList {}
            << true;
        // The BY parts leave one occurrence a day, and the 09:30 one would fall in the queried
        // hour. It is still expected to be skipped: few results do not make a rule cheap when it
        // steps through every minute to find them.
        QTest::newRow("every minute, thinned by BY parts")
            << QByteArray("DTSTART:20200101T000000Z\r\nRRULE:FREQ=MINUTELY;BYHOUR=9;BYMINUTE=30")
            << QStringList {} << true;
        // A million seconds is about 11.6 days, so the series ends in January 2020 and could not
        // reach the queried hour anyway. The log line is what distinguishes this row.
        QTest::newRow("a million counted seconds from 2020")
            << QByteArray("DTSTART:20200101T000000Z\r\nRRULE:FREQ=SECONDLY;COUNT=1000000")
            << QStringList {} << true;
        // 24 hours times 12 minutes gives 288 occurrences a day, although FREQ alone suggests one.
        // The frequency by itself therefore cannot decide whether a rule is busy.
        QTest::newRow("daily rule multiplied by BY parts")
            << QByteArray("DTSTART:20251201T000000Z\r\nRRULE:FREQ=DAILY;BYHOUR=0,1,2,3,4,5,6,7,"
                          "8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23;BYMINUTE=0,5,10,15,20,25,"
                          "30,35,40,45,50,55")
            << QStringList {} << true;
        // Kept although it has passed some 210,000 occurrences by the queried day, so the age or
        // length of a series is not enough to skip it. The 10:00 occurrence starts at the window's
        // end and is excluded.
        QTest::newRow("every quarter hour since 2020")
            << QByteArray("DTSTART:20200101T000000Z\r\nRRULE:FREQ=MINUTELY;INTERVAL=15")
            << QStringList {"2026-01-05T09:00:00Z/2026-01-05T09:05:00Z",
                            "2026-01-05T09:15:00Z/2026-01-05T09:20:00Z",
                            "2026-01-05T09:30:00Z/2026-01-05T09:35:00Z",
                            "2026-01-05T09:45:00Z/2026-01-05T09:50:00Z"}
            << false;
        // The finest frequency is still accepted when COUNT keeps the series tiny. The three
        // five-minute events overlap and must remain separate.
        QTest::newRow("three counted seconds")
            << QByteArray("DTSTART:20260105T093000Z\r\nRRULE:FREQ=SECONDLY;COUNT=3")
            << QStringList {"2026-01-05T09:30:00Z/2026-01-05T09:35:00Z",
                            "2026-01-05T09:30:01Z/2026-01-05T09:35:01Z",
                            "2026-01-05T09:30:02Z/2026-01-05T09:35:02Z"}
            << false;
    }

    void busySeriesAreLeftOut()
    {
        QFETCH(QByteArray, timing);
        QFETCH(QStringList, expected);
        QFETCH(bool, skipped);

        QTemporaryDir dir;
        const QString path = dir.path() + QStringLiteral("/busy.ics");
        // Builds the whole file around the row's timing lines. The "standup" event sits beside the
        // busy series to show that skipping one does not lose its neighbours; extra must be empty
        // or complete components ending in a line break.
        const auto calendar = [&](const QByteArray &extra) {
            return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\n"
                   "BEGIN:VEVENT\r\nUID:busy\r\nDTSTAMP:20200101T000000Z\r\nSUMMARY:Ping\r\n"
                + timing
                + "\r\nDURATION:PT5M\r\nEND:VEVENT\r\n"
                  "BEGIN:VEVENT\r\nUID:standup\r\nDTSTAMP:20200101T000000Z\r\n"
                  "SUMMARY:Standup\r\nDTSTART:20260105T094000Z\r\nDURATION:PT10M\r\n"
                  "END:VEVENT\r\n"
                + extra + "END:VCALENDAR\r\n";
        };
        writeFile(path, calendar({}));

        // Capturing starts before the database exists, so a line logged as early as loading is
        // counted.
        LogCapture log;
        // Counts over the whole life of the capture, so a second check that still finds 1 proves
        // nothing was logged in between.
        const auto skippedLines = [&] {
            return log.messages(QStringLiteral("CalendarDatabase"))
                .filter(QStringLiteral("Skipped the repeating event \"Ping\" (busy)"))
                .size();
        };
        // A separate sources file keeps this database apart from the shared one.
        IcalCalendarDatabase database(*m_clock, dir.path() + QStringLiteral("/sources.json"));
        QVERIFY(database.addSource(CalendarSource::Kind::file, path).ok());
        QVERIFY(waitUntilLoaded(database));

        const QDateTime from = utc("2026-01-05T09:00:00Z");
        // Asks for one hour from start and returns the busy occurrences together with whether the
        // standup at 09:40 was seen. Both come from the same query, so the neighbour is checked
        // against the very result that left the series out.
        const auto query = [&](const QDateTime &start) {
            QStringList busy;
            bool standup = false;
            for (const CalendarEvent &event : database.events(start, start.addSecs(3600), {})) {
                if (event.eventIdentifier.endsWith(QStringLiteral("/busy")))
                    busy += describe(event);
                standup = standup || event.eventIdentifier.endsWith(QStringLiteral("/standup"));
            }
            return std::pair {busy, standup};
        };
        const auto [busy, standup] = query(from);
        QCOMPARE(busy, expected);
        QVERIFY(standup);
        QCOMPARE(skippedLines(), skipped ? 1 : 0);

        // A window far off expands again; a reload and an edit elsewhere in the
        // file build new collections. None of it logs the series again.
        query(from.addDays(30));
        database.refresh();
        QVERIFY(waitUntilLoaded(database));
        writeFile(path,
                  calendar("BEGIN:VEVENT\r\nUID:later\r\nDTSTAMP:20200101T000000Z\r\n"
                           "DTSTART:20260201T100000Z\r\nEND:VEVENT\r\n"));
        database.refresh();
        QVERIFY(waitUntilLoaded(database));
        // Proves the edited file was really read. Otherwise the checks below could pass on the old
        // contents.
        QVERIFY(std::ranges::any_of(
            database.events(utc("2026-02-01T09:30:00Z"), utc("2026-02-01T10:30:00Z"), {}),
            [](const CalendarEvent &event) { return event.eventIdentifier.endsWith(u"/later"); }));
        // The first window again, after the reloads: skipped series must stay absent and kept ones
        // must return the same occurrences.
        const auto [busyAgain, standupAgain] = query(from);
        QCOMPARE(busyAgain, expected);
        QVERIFY(standupAgain);
        QCOMPARE(skippedLines(), skipped ? 1 : 0);
    }

    // Exchange writes the moved and cancelled days of an all-day series as
    // midnight in a Windows zone: each moved day shows once, in every zone.
    void exchangeAllDayOverrides_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::newRow("UTC") << QByteArray("UTC");
        QTest::newRow("London") << QByteArray("Europe/London");
        QTest::newRow("Los Angeles") << QByteArray("America/Los_Angeles");
        QTest::newRow("Sydney") << QByteArray("Australia/Sydney");
    }

    void exchangeAllDayOverrides()
    {
        QFETCH(QByteArray, zone);
        // Set before the database is built, because the all-day overrides are interpreted relative
        // to the local zone.
        qputenv("TZ", zone);
        tzset();
        // QCOMPARE and QVERIFY return from the function on failure, so the pinned zone is restored
        // by a guard instead of a last statement. Being declared before the database, the guard
        // runs after the database is destroyed.
        const auto restore = qScopeGuard([] {
            qputenv("TZ", "Asia/Kolkata");
            tzset();
        });
        QTemporaryDir dir;
        IcalCalendarDatabase database(*m_clock, dir.path() + QStringLiteral("/sources.json"));
        QVERIFY(database
                    .addSource(CalendarSource::Kind::file,
                               calendarFixture(QStringLiteral("exchange-all-day.ics")))
                    .ok());
        QVERIFY(waitUntilLoaded(database));

        // The window is built from local midnights, so it covers the same calendar days in
        // whichever zone the row selects. No UID filter is applied: a stray duplicate of a moved
        // or cancelled day would lengthen the list and fail.
        const QList<CalendarEvent> events =
            database.events(QDateTime(QDate(2026, 1, 2), QTime(0, 0)),
                            QDateTime(QDate(2026, 2, 1), QTime(0, 0)), std::nullopt);
        QCOMPARE(describe(events),
                 (QStringList {"day 2026-01-05..2026-01-06", "day 2026-01-13..2026-01-14",
                               "day 2026-01-21..2026-01-22"}));
        // The list comparison above has already established three entries, so the index is valid.
        // The title shows that 13 January comes from the override and not from the series.
        QCOMPARE(events[1].title, QStringLiteral("Office day (moved)"));
    }

    // An identifier names the series, not one occurrence, so code that needs a single occurrence
    // must also use its start. The moved occurrence keeps the shared identifier while carrying its
    // own title.
    void occurrencesShareTheSeriesIdentifier()
    {
        const QList<CalendarEvent> events =
            eventsOf(QStringLiteral("weekly-sync"), utc("2026-01-01T00:00:00Z"),
                     utc("2026-03-01T00:00:00Z"));
        // Must come first: the lines below index into the list and call first() on it.
        QCOMPARE(events.size(), 5);
        for (const CalendarEvent &event : events)
            QCOMPARE(event.eventIdentifier, events.first().eventIdentifier);
        QCOMPARE(events[1].title, QStringLiteral("Weekly sync"));
        QCOMPARE(events[2].title, QStringLiteral("Weekly sync (moved)"));
    }

    // Compares the event fields directly, since the UTC descriptions used elsewhere do not reveal
    // which time spec the dates carry.
    void timesAreLocal()
    {
        const QList<CalendarEvent> events = eventsOf(
            QStringLiteral("new-york"), utc("2026-01-01T00:00:00Z"), utc("2026-03-01T00:00:00Z"));
        QCOMPARE(events.size(), 1);
        // 09:00 in New York is 19:30 in Kolkata.
        QCOMPARE(events.first().startDate.timeSpec(), Qt::LocalTime);
        QCOMPARE(events.first().startDate.time(), QTime(19, 30));
        QVERIFY(!events.first().isAllDay);

        const QList<CalendarEvent> allDay = eventsOf(
            QStringLiteral("offsite"), utc("2026-01-01T00:00:00Z"), utc("2026-03-01T00:00:00Z"));
        QCOMPARE(allDay.size(), 1);
        QVERIFY(allDay.first().isAllDay);
        QCOMPARE(allDay.first().startDate, QDateTime(QDate(2026, 1, 12), QTime(0, 0)));
        // The end is midnight after the last covered day, matching the excluded end of DATE
        // values.
        QCOMPARE(allDay.first().endDate, QDateTime(QDate(2026, 1, 14), QTime(0, 0)));
    }
};

// Runs the tests under a QCoreApplication, which provides an event loop without needing a display.
// The moc include below is required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestIcalRecurrence)
#include "tst_IcalRecurrence.moc"
