/*
 * Runs the calendar database against files in a throwaway home: exports, broken input, file
 * changes, the stored source list and the discovery of local calendars. init() makes a new home
 * and a manual clock for each test and data row; a test then writes its files, opens the database,
 * adds sources and waits for loading before it looks at events. The clock moves only when a test
 * advances it, so the settle delay and the poll run at chosen moments. Closing a database and
 * opening another in the same home stands for a restart.
 */
#include "base/ManualClock.h"
#include "platform/calendar/CalendarSourceSettings.h"
#include "platform/calendar/IcalCalendarDatabase.h"
#include "support/CalendarTesting.h"
#include "support/IsolatedHome.h"
#include "support/LogCapture.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include <cstdio>
#include <ctime>

using namespace quenrow;
using namespace quenrow::test;
using namespace std::chrono_literals;

namespace {

// The text must end in Z. Without a zone it would be read as local time, which is Berlin here, and
// toUTC() would shift it by an hour in January.
QDateTime utc(const char *text)
{
    return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate).toUTC();
}

// One complete event inside the range january() asks for. It also serves as raw material for the
// cut-off row below.
const QByteArray goodCalendar = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\n"
                                "BEGIN:VEVENT\r\nUID:good\r\nDTSTART:20260105T100000Z\r\n"
                                "DTEND:20260105T110000Z\r\nSUMMARY:Planning\r\nEND:VEVENT\r\n"
                                "END:VCALENDAR\r\n";

// The default start lies in the range of january(). Events made with it all begin at the same
// moment, so their order in a list is not decided by time.
QByteArray calendarWith(const QByteArray &uid, const QByteArray &summary,
                        const QByteArray &start = "20260105T120000Z")
{
    // The values go in without escaping, so callers pass plain text without commas, semicolons or
    // line breaks.
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\nBEGIN:VEVENT\r\nUID:" + uid
        + "\r\nDTSTART:" + start + "\r\nDURATION:PT30M\r\nSUMMARY:" + summary
        + "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
}

// Replaces a file the way vdir writers do: a finished file renamed into place.
void replaceFile(const QString &path, const QByteArray &content)
{
    // The temporary file is in the same folder because rename() replaces a file in one step only
    // within a file system. A reader then sees the old or the new content, not a part of it.
    const QString temporary = QFileInfo(path).absolutePath() + QStringLiteral("/.writing");
    writeFile(temporary, content);
    // rename() returns nonzero on failure. Stopping here avoids a later, misleading failure about
    // a change that was not seen.
    if (std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(path).constData()))
        qFatal("cannot rename into %s", qPrintable(path));
}

// An event without a title still takes a place in the list, so it cannot go unnoticed in a
// comparison.
QStringList titles(const QList<CalendarEvent> &events)
{
    QStringList result;
    for (const CalendarEvent &event : events)
        result.append(event.title.value_or(QStringLiteral("<none>")));
    return result;
}

} // namespace

// The database over local sources: real-world exports, bad input, watching,
// the source list and first-start discovery.
class TestIcalCalendarDatabase : public QObject
{
    Q_OBJECT

private:
    // Both are replaced for each test. The database works with the clock object itself, so a
    // database must be gone before cleanup() resets the clock; the tests keep theirs in local
    // variables for that.
    std::unique_ptr<IsolatedHome> m_home;
    std::unique_ptr<ManualClock> m_clock;

    // Returns only after the first load, so discovered and stored sources can be queried at once.
    // A source added later needs its own waitUntilLoaded(). It aborts on failure because QVERIFY
    // cannot be used in a function that returns a value.
    std::unique_ptr<IcalCalendarDatabase> openDatabase()
    {
        auto database = std::make_unique<IcalCalendarDatabase>(*m_clock);
        if (!waitUntilLoaded(*database))
            qFatal("the calendar database did not finish loading");
        return database;
    }

    // The whole of January 2026 in UTC, which holds the fixtures' events used below and the
    // default event of calendarWith().
    QList<CalendarEvent> january(const CalendarDatabase &database)
    {
        return database.events(utc("2026-01-01T00:00:00Z"), utc("2026-02-01T00:00:00Z"),
                               std::nullopt);
    }

    // Lets the watcher see the change, then lets the settle delay pass. The kernel
    // queues a burst's events as the writes return, and the watcher reads all that
    // is queued at once: the first one seen brings the rest.
    bool settleChanges(IcalCalendarDatabase &database)
    {
        // qWaitFor() runs the event loop in real time so that file notifications arrive, while the
        // manual clock stands still. The sign that a change was seen is a timer due within the
        // settle delay; a timer due later does not end the wait. If none appears the result is
        // false and the caller's QVERIFY fails.
        if (!QTest::qWaitFor([&] {
                const auto next = m_clock->nextTimerIn();
                return next && *next <= IcalCalendarDatabase::settleDelay;
            }))
            return false;
        // The timer has at most the settle delay left, so this step is enough to make it due.
        m_clock->advance(IcalCalendarDatabase::settleDelay);
        // The settled change starts a new read, which has to finish before its result can be
        // compared.
        return waitUntilLoaded(database);
    }

private Q_SLOTS:
    // Times without a known zone are read as local time, so the zone is fixed to get the same
    // results on every machine. tzset() makes the C library take up the new value. Berlin is one
    // hour ahead of UTC in January: 10:00 there is 09:00Z.
    void initTestCase()
    {
        qputenv("TZ", "Europe/Berlin");
        tzset();
    }

    // Qt Test calls this before each data row too, so rows share neither files nor stored
    // settings.
    void init()
    {
        m_home = std::make_unique<IsolatedHome>();
        m_clock = std::make_unique<ManualClock>();
    }

    // Called after a failed check as well, when the test's local database has already been
    // destroyed.
    void cleanup()
    {
        m_clock.reset();
        m_home.reset();
    }

    void googleExport()
    {
        auto database = openDatabase();
        // Written with capitals on purpose: attendees have to be matched without regard to case.
        // The addresses are set before the source is added, so the first read already has them.
        QVERIFY(database->setOwnAddresses({QStringLiteral("Ann.Lee@example.com")}).ok());
        QVERIFY(database
                    ->addSource(CalendarSource::Kind::file,
                                calendarFixture(QStringLiteral("google.ics")))
                    .ok());
        // addSource() reports whether the source was accepted; its content has to be waited for.
        QVERIFY(waitUntilLoaded(*database));

        const QList<CalendarInfo> calendars = database->eventCalendars();
        QCOMPARE(titles(calendars), {QStringLiteral("On this computer/ann.lee@example.com")});

        const QList<CalendarEvent> events = database->events(
            utc("2026-01-05T00:00:00Z"), utc("2026-01-10T00:00:00Z"), std::nullopt);
        // The list is not in order of time overall: the four standups come first, then the 20:00
        // event of the 5th, then the all-day one. The indices below rely on this. The standup of
        // the 6th appears once, at 19:00, and not also at the usual 17:30.
        QCOMPARE(describe(events),
                 (QStringList {"2026-01-05T17:30:00Z/2026-01-05T17:45:00Z",
                               "2026-01-06T19:00:00Z/2026-01-06T19:15:00Z",
                               "2026-01-08T17:30:00Z/2026-01-08T17:45:00Z",
                               "2026-01-09T17:30:00Z/2026-01-09T17:45:00Z",
                               "2026-01-05T20:00:00Z/2026-01-05T21:00:00Z",
                               "day 2026-01-09..2026-01-10"}));

        const CalendarEvent &standup = events[0];
        QCOMPARE(standup.title, QStringLiteral("Team standup"));
        // The identifier ties an event to the calendar it is listed under.
        QCOMPARE(standup.calendarIdentifier, calendars.first().calendarIdentifier);
        QCOMPARE(standup.calendarTitle, QStringLiteral("ann.lee@example.com"));
        // The newlines around the text require it to stand on a line of its own within the notes.
        QVERIFY(standup.notes.contains(
            QLatin1String("\nJoin with Google Meet: https://meet.google.com/abc-defg-hij\n")));
        QCOMPARE(standup.organizerName, QStringLiteral("Ann Lee"));
        // The attendees are optional, and QVERIFY leaves the test before an empty one is
        // dereferenced.
        QVERIFY(standup.attendees);
        QCOMPARE(standup.attendees->size(), 3);
        QCOMPARE(standup.attendees->at(0).participationStatus, EventAttendee::Status::accepted);
        QVERIFY(standup.attendees->at(0).isCurrentUser);
        QCOMPARE(standup.attendees->at(1).participationStatus, EventAttendee::Status::pending);
        QCOMPARE(standup.attendees->at(1).url, QStringLiteral("mailto:bo.chen@example.com"));
        QCOMPARE(standup.attendees->at(2).name, QStringLiteral("Dana Ortiz"));
        QCOMPARE(standup.attendees->at(2).participationStatus, EventAttendee::Status::tentative);
        QCOMPARE(events[1].title, QStringLiteral("Team standup (moved)"));
        // The moved occurrence has its own title but shares the identifier of the series, so the
        // identifier alone does not tell occurrences apart.
        QCOMPARE(events[1].eventIdentifier, standup.eventIdentifier);

        const CalendarEvent &budget = events[4];
        QCOMPARE(budget.location, QStringLiteral("Room 4B, 2nd floor"));
        // Here the user is the second attendee, while in the standup it was the first: the mark
        // follows the address and not the position.
        QCOMPARE(budget.attendees->at(1).participationStatus, EventAttendee::Status::declined);
        QVERIFY(budget.attendees->at(1).isCurrentUser);
        QVERIFY(!budget.attendees->at(0).isCurrentUser);
        QVERIFY(events[5].isAllDay);
        // An event without attendees has no list at all, which is different from an empty one.
        QVERIFY(!events[5].attendees);
    }

    void outlookExport()
    {
        auto database = openDatabase();
        QVERIFY(database
                    ->addSource(CalendarSource::Kind::file,
                                calendarFixture(QStringLiteral("outlook.ics")))
                    .ok());
        QVERIFY(waitUntilLoaded(*database));

        const QList<CalendarEvent> events = january(*database);
        // The second entry belongs to the same series as the first, as the identifiers below show,
        // yet starts at 15:00 instead of 13:00. It takes the place of the regular occurrence,
        // since the 20th is listed only once.
        QCOMPARE(describe(events),
                 (QStringList {"2026-01-06T13:00:00Z/2026-01-06T14:00:00Z",
                               "2026-01-20T15:00:00Z/2026-01-20T16:00:00Z",
                               "2026-01-27T13:00:00Z/2026-01-27T14:00:00Z",
                               "day 2026-01-07..2026-01-08"}));
        const CalendarEvent &planning = events.first();
        QCOMPARE(planning.title, QStringLiteral("Quarterly planning"));
        QCOMPARE(planning.location, QStringLiteral("Microsoft Teams Meeting"));
        // The comma is part of the name. It also separates values in iCalendar, so a careless
        // split would cut the name in two.
        QCOMPARE(planning.organizerName, QStringLiteral("Schmidt, Petra"));
        QVERIFY(planning.notes.contains(
            QLatin1String("https://teams.microsoft.com/l/meetup-join/19%3ameeting_")));
        QCOMPARE(planning.attendees->size(), 2);
        QCOMPARE(planning.attendees->at(0).name, QStringLiteral("Lee, Ann"));
        QCOMPARE(planning.attendees->at(0).participationStatus, EventAttendee::Status::unknown);
        QCOMPARE(events[1].eventIdentifier, planning.eventIdentifier);
        // A changed occurrence has its own notes, with the final line break kept.
        QCOMPARE(events[1].notes, QStringLiteral("Moved to the afternoon.\n"));
        QCOMPARE(database->eventCalendars().first().title, QStringLiteral("Calendar"));
    }

    void nextcloudFolder()
    {
        copyFixture(QStringLiteral("vdir"), m_home->dataHome() + QStringLiteral("/sync"));
        auto database = openDatabase();
        QVERIFY(database
                    ->addSource(CalendarSource::Kind::folder,
                                m_home->dataHome() + QStringLiteral("/sync"))
                    .ok());
        QVERIFY(waitUntilLoaded(*database));

        const QList<CalendarInfo> calendars = database->eventCalendars();
        // One folder source gives two entries here, a calendar for events and a list for tasks.
        // Each appears under its own query only and has its own colour.
        QCOMPARE(titles(calendars), {QStringLiteral("nextcloud/Personal")});
        QCOMPARE(calendars.first().colorName, QStringLiteral("#0082c9"));
        const QList<CalendarInfo> lists = database->reminderLists();
        QCOMPARE(titles(lists), {QStringLiteral("nextcloud/Tasks")});
        QCOMPARE(lists.first().colorName, QStringLiteral("#e9a23b"));

        const QList<CalendarEvent> events = database->events(
            utc("2026-01-05T00:00:00Z"), utc("2026-01-13T00:00:00Z"), std::nullopt);
        // The appointment at 15:00 comes before the one at 08:00 of the same day, so first() below
        // means the 15:00 one.
        QCOMPARE(describe(events),
                 (QStringList {"2026-01-05T15:00:00Z/2026-01-05T16:00:00Z",
                               "2026-01-05T08:00:00Z/2026-01-05T08:30:00Z",
                               "2026-01-12T10:30:00Z/2026-01-12T11:00:00Z"}));
        QCOMPARE(events.first().location, QStringLiteral("Hauptstraße 5, Berlin"));
        QCOMPARE(events.first().url,
                 QUrl(QStringLiteral("https://cloud.example.org/apps/calendar")));
        QCOMPARE(events.first().notes, QStringLiteral("Bring the insurance card"));

        // The range of two days surrounds the due time, noon on the 5th, so one reminder is
        // expected.
        const QList<Reminder> reminders =
            database->incompleteReminders(utc("2026-01-04T00:00:00Z"), utc("2026-01-06T00:00:00Z"));
        QCOMPARE(reminders.size(), 1);
        QCOMPARE(reminders.first().title, QStringLiteral("Send invoice"));
        QCOMPARE(reminders.first().notes,
                 QStringLiteral("Invoice 2026-001, PDF in the shared folder"));
        QCOMPARE(reminders.first().calendarIdentifier, lists.first().calendarIdentifier);
        // The due date is kept as date, time and zone and not as a moment in UTC, so noon stays
        // 12:00 and is not turned into 11:00.
        const DueDateComponents due = *reminders.first().dueDateComponents;
        QCOMPARE(due.date, QDate(2026, 1, 5));
        QCOMPARE(due.time, QTime(12, 0));
        QCOMPARE(due.timeZone, QTimeZone("Europe/Berlin"));
    }

    // Each row is content that gives no complete event, or no file at all. The expected error is
    // carried as an int, and the test casts the status the same way.
    void badInputNeverHidesOtherSources_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("exists");
        QTest::addColumn<int>("error");

        const int malformed = int(CalendarSourceError::malformed);
        QTest::newRow("web page") << QByteArray("<!DOCTYPE html><html>Sign in</html>") << true
                                  << malformed;
        // The text is 169 bytes long, so left(84) stops inside the DTSTART line and no event is
        // complete.
        QTest::newRow("cut off while written")
            << goodCalendar.left(goodCalendar.size() / 2) << true << malformed;
        static const char binary[] = "BEGIN:VCALENDAR\r\n\0\xff\xfe\r\nEND:VCALENDAR";
        // The length is given because the data contains a zero byte, at which a conversion from a
        // plain pointer would stop. One is taken off for the terminator added by the compiler.
        QTest::newRow("binary") << QByteArray(binary, sizeof binary - 1) << true << malformed;
        QTest::newRow("empty") << QByteArray() << true << malformed;
        // The content is not used in this row; the file is deleted instead.
        QTest::newRow("missing") << QByteArray() << false << int(CalendarSourceError::notFound);
    }

    void badInputNeverHidesOtherSources()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, exists);
        QFETCH(int, error);

        const QString good = m_home->dataHome() + QStringLiteral("/good.ics");
        const QString bad = m_home->dataHome() + QStringLiteral("/bad.ics");
        writeFile(good, goodCalendar);
        // The file has to exist when the source is added, since addSource() refuses a missing one.
        // It is spoiled afterwards.
        writeFile(bad, goodCalendar);
        auto database = openDatabase();
        const auto badSource = database->addSource(CalendarSource::Kind::file, bad);
        QVERIFY(badSource.ok());
        QVERIFY(database->addSource(CalendarSource::Kind::file, good).ok());
        // The good content must have been read before it is overwritten, so that both sources
        // start out working.
        QVERIFY(waitUntilLoaded(*database));
        if (exists)
            writeFile(bad, content);
        else
            QFile::remove(bad);

        // A fresh start never saw good content for it.
        LogCapture log;
        // This second database reads the stored list and then the spoiled file, with nothing in
        // memory to fall back on.
        auto restarted = openDatabase();
        const CalendarSourceStatus status = restarted->sourceStatus(badSource->identifier);
        QCOMPARE(status.state, CalendarSourceStatus::State::failed);
        QCOMPARE(int(*status.error), error);
        // This is the difference to lastGoodContentIsKept(), where the same database had read the
        // file before.
        QVERIFY(!status.hasContent);
        QVERIFY(restarted->hasReadableSource());
        // The title appears once: the good file is shown and the bad one adds nothing.
        QCOMPARE(titles(january(*restarted)), {QStringLiteral("Planning")});
        QCOMPARE(restarted->eventCalendars().size(), 1);
        // The failure also has to leave a trace in the log.
        QVERIFY(!log.messages(QStringLiteral("CalendarDatabase")).isEmpty());
    }

    // The same cut-off file is read once as a source of its own and once as an item in a folder,
    // because both paths have to keep the complete events.
    void cutOffExportKeepsItsCompleteEvents_data()
    {
        QTest::addColumn<bool>("folder");
        QTest::newRow("file") << false;
        QTest::newRow("folder item beside a broken one") << true;
    }

    void cutOffExportKeepsItsCompleteEvents()
    {
        QFETCH(bool, folder);
        const QString team = m_home->dataHome() + QStringLiteral("/team");
        copyFixture(QStringLiteral("cut-off.ics"), team + QStringLiteral("/cut-off.ics"));
        // A second broken item, without a single event, so that the status has two files to name.
        if (folder)
            writeFile(team + QStringLiteral("/login.ics"), "<html>Sign in</html>");
        LogCapture log;
        auto database = openDatabase();
        // Both variants refer to the same copied file; with the folder, login.ics is read as well.
        const auto source = folder ? database->addSource(CalendarSource::Kind::folder, team)
                                   : database->addSource(CalendarSource::Kind::file,
                                                         team + QStringLiteral("/cut-off.ics"));
        QVERIFY(source.ok());
        QVERIFY(waitUntilLoaded(*database));
        // The fourth event was cut inside its alarm: it is not shown half-read.
        QCOMPARE(titles(january(*database)), (QStringList {"Standup", "Design review", "Retro"}));
        const CalendarSourceStatus status = database->sourceStatus(source->identifier);
        // Failed and having content go together: the state tells that the last read had an error,
        // not that there is nothing to show. A caller must look at hasContent for that.
        QCOMPARE(status.state, CalendarSourceStatus::State::failed);
        QCOMPARE(status.error, CalendarSourceError::malformed);
        QVERIFY(status.hasContent);
        QVERIFY2(status.detail.contains(QStringLiteral("ends before END:VCALENDAR")),
                 qPrintable(status.detail));
        // For a folder the detail has to name every broken item, not just the first one found.
        if (folder) {
            QVERIFY2(status.detail.contains(QStringLiteral("cut-off.ics"))
                         && status.detail.contains(QStringLiteral("login.ics")),
                     qPrintable(status.detail));
        }

        // Reading it again says nothing new.
        database->refresh();
        // refresh() only asks for the read; without this wait the log would be counted too early.
        QVERIFY(waitUntilLoaded(*database));
        QCOMPARE(titles(january(*database)).size(), 3);
        // The capture began before the first read, so one message for two reads means the
        // unchanged failure was not logged again.
        QCOMPARE(log.messages(QStringLiteral("CalendarDatabase"))
                     .filter(QStringLiteral("Could not read the calendar"))
                     .size(),
                 1);
    }

    // The expected texts hold the euro sign, a curly apostrophe and en dashes. Windows-1252 has
    // these at byte values where Latin-1 has control characters, so decoding as Latin-1 would fail
    // here, and so would reading the bytes as UTF-8.
    void windows1252ExportIsDecoded()
    {
        auto database = openDatabase();
        QVERIFY(database
                    ->addSource(CalendarSource::Kind::file,
                                calendarFixture(QStringLiteral("outlook-windows-1252.ics")))
                    .ok());
        QVERIFY(waitUntilLoaded(*database));
        const QList<CalendarEvent> events = january(*database);
        QCOMPARE(events.size(), 1);
        QCOMPARE(events.first().title,
                 QStringLiteral(
                     "R\u00e9union d\u2019\u00e9quipe \u2013 pr\u00e9visions financi\u00e8res"));
        QCOMPARE(events.first().location, QStringLiteral("Salle Ren\u00e9 Cassin"));
        QCOMPARE(events.first().notes,
                 QStringLiteral(
                     "Ordre du jour\u00a0: budget 2026 (\u20ac), \u00ab\u00a0retours\u00a0\u00bb "
                     "des \u00e9quipes \u2013 voir le compte rendu.\n"));
        QCOMPARE(describe(events.first()),
                 QStringLiteral("2026-01-07T09:00:00Z/2026-01-07T10:30:00Z"));
    }

    void damagedItemsAreSkipped()
    {
        // Three events with different damage. The first has no usable start and is dropped. The
        // second has an unknown frequency and an end before its start, so it becomes a single
        // event from 10:00 to 10:00. The third has an unknown zone, so 10:00 is Berlin time and
        // gives 09:00Z; its duration cannot be read, which leaves a start without an end.
        const QByteArray text =
            "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n"
            "BEGIN:VEVENT\r\nUID:a\r\nDTSTART:2026-bad\r\nSUMMARY:No start\r\nEND:VEVENT\r\n"
            "BEGIN:VEVENT\r\nUID:b\r\nDTSTART:20260105T100000Z\r\nRRULE:FREQ=SOMETIMES\r\n"
            "DTEND:20260105T090000Z\r\nSUMMARY:Bad rule\r\nEND:VEVENT\r\n"
            "BEGIN:VEVENT\r\nUID:c\r\nDTSTART;TZID=Nowhere:20260106T100000\r\n"
            "DURATION:nonsense\r\nSUMMARY\r\nEND:VEVENT\r\n"
            "END:VCALENDAR\r\n";
        writeFile(m_home->dataHome() + QStringLiteral("/lenient.ics"), text);
        auto database = openDatabase();
        QVERIFY(database
                    ->addSource(CalendarSource::Kind::file,
                                m_home->dataHome() + QStringLiteral("/lenient.ics"))
                    .ok());
        // A damaged item does not make the source fail to be accepted or loaded.
        QVERIFY(waitUntilLoaded(*database));
        // The broken rule and the end before the start leave a plain event
        // without duration; the unknown zone reads as local time.
        QCOMPARE(
            describe(january(*database)),
            (QStringList {"2026-01-05T10:00:00Z/2026-01-05T10:00:00Z", "2026-01-06T09:00:00Z"}));
    }

    void calendarsOfThePastAreStillListed()
    {
        // Old events are not kept in memory, but their calendar stays what it was.
        writeFile(m_home->dataHome() + QStringLiteral("/old.ics"),
                  calendarWith("old", "Kick-off", "20200106T100000Z")
                      .replace("END:VCALENDAR",
                               "BEGIN:VTODO\r\nUID:t\r\nSUMMARY:Archive\r\n"
                               "END:VTODO\r\nEND:VCALENDAR"));
        auto database = openDatabase();
        QVERIFY(database
                    ->addSource(CalendarSource::Kind::file,
                                m_home->dataHome() + QStringLiteral("/old.ics"))
                    .ok());
        QVERIFY(waitUntilLoaded(*database));
        // The file holds an event and a task, so it has to be listed both as a calendar and as a
        // reminder list.
        QCOMPARE(database->eventCalendars().size(), 1);
        QCOMPARE(database->reminderLists().size(), 1);
        // The range covers the very day of the event. An empty answer shows that the event itself
        // was not kept.
        QVERIFY(
            database->events(utc("2020-01-06T00:00:00Z"), utc("2020-01-07T00:00:00Z"), std::nullopt)
                .isEmpty());
    }

    void lastGoodContentIsKept()
    {
        const QString path = m_home->dataHome() + QStringLiteral("/work.ics");
        writeFile(path, goodCalendar);
        auto database = openDatabase();
        const auto source = database->addSource(CalendarSource::Kind::file, path);
        QVERIFY(source.ok());
        QVERIFY(waitUntilLoaded(*database));
        // Created after the first load, so it counts only the changes made below.
        QSignalSpy changed(database.get(), &CalendarDatabase::changed);

        writeFile(path, "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:x\r\n");
        // The new text has no complete event, unlike the export in
        // cutOffExportKeepsItsCompleteEvents(), so the earlier content stays.
        QVERIFY(settleChanges(*database));
        QCOMPARE(titles(january(*database)), {QStringLiteral("Planning")});
        CalendarSourceStatus status = database->sourceStatus(source->identifier);
        QCOMPARE(status.state, CalendarSourceStatus::State::failed);
        QVERIFY(status.hasContent);
        // The status did change, but the events did not, and the signal stands for the events.
        QCOMPARE(changed.count(), 0);

        QFile::remove(path);
        QVERIFY(settleChanges(*database));
        QCOMPARE(titles(january(*database)), {QStringLiteral("Planning")});
        // A deleted file is treated like a damaged one: the events stay, only the error differs.
        QCOMPARE(*database->sourceStatus(source->identifier).error, CalendarSourceError::notFound);

        writeFile(path, calendarWith("new", "Retro"));
        QVERIFY(settleChanges(*database));
        // Good content replaces the old completely; the kept event does not linger beside the new
        // one.
        QCOMPARE(titles(january(*database)), {QStringLiteral("Retro")});
        QCOMPARE(database->sourceStatus(source->identifier).state,
                 CalendarSourceStatus::State::ready);
        // Three changes to the file, but only the last altered what is shown.
        QCOMPARE(changed.count(), 1);
    }

    void folderChangesMakeOneSignalPerBatch()
    {
        const QString collection = m_home->dataHome() + QStringLiteral("/calendars/work");
        writeFile(collection + QStringLiteral("/a.ics"), calendarWith("a", "A"));
        auto database = openDatabase();
        QCOMPARE(database->sources().size(), 1); // discovered
        QSignalSpy changed(database.get(), &CalendarDatabase::changed);

        // Three files are replaced before the clock moves, so they fall into one settle delay and
        // may cause only one signal.
        for (const char *name : {"b", "c", "d"})
            replaceFile(collection + u'/' + QLatin1String(name) + QStringLiteral(".ics"),
                        calendarWith(name, name));
        QVERIFY(settleChanges(*database));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(titles(january(*database)), (QStringList {"A", "b", "c", "d"}));

        // Written again with the same content: nothing changed.
        replaceFile(collection + QStringLiteral("/b.ics"), calendarWith("b", "b"));
        // The watcher still sees the rename and the file is read again; it is the comparison of
        // the content that prevents a signal.
        QVERIFY(settleChanges(*database));
        QCOMPARE(changed.count(), 1);

        QVERIFY(QFile::remove(collection + QStringLiteral("/c.ics")));
        QVERIFY(settleChanges(*database));
        QCOMPARE(changed.count(), 2);
        // A deleted item disappears from a folder, while a deleted file source keeps its events,
        // as lastGoodContentIsKept() shows.
        QCOMPARE(titles(january(*database)), (QStringList {"A", "b", "d"}));

        // The poll finds changes the watches missed, and reports only real ones.
        m_clock->advance(IcalCalendarDatabase::pollInterval);
        QVERIFY(waitUntilLoaded(*database));
        // Nothing was altered since the last signal, so the poll's read must stay silent.
        QCOMPARE(changed.count(), 2);
    }

    void damagedFolderItemKeepsItsLastGoodVersion()
    {
        const QString collection = m_home->dataHome() + QStringLiteral("/calendars/home");
        writeFile(collection + QStringLiteral("/a.ics"), calendarWith("a", "A"));
        writeFile(collection + QStringLiteral("/b.ics"), calendarWith("b", "B"));
        writeFile(collection + QStringLiteral("/broken.ics"), "BEGIN:VCALENDAR\r\n");
        auto database = openDatabase();
        const QString source = database->sources().first().identifier;
        // The third file was broken from the start, so there is no good version to fall back on
        // and it adds nothing.
        QCOMPARE(titles(january(*database)), (QStringList {"A", "B"}));
        CalendarSourceStatus status = database->sourceStatus(source);
        QCOMPARE(*status.error, CalendarSourceError::malformed);
        // The detail begins with the name of the item, relative to the folder.
        QVERIFY(status.detail.startsWith(QLatin1String("broken.ics: ")));

        replaceFile(collection + QStringLiteral("/a.ics"), "not a calendar");
        QVERIFY(settleChanges(*database));
        // This item had been read successfully before, so its event stays although the file no
        // longer is a calendar.
        QCOMPARE(titles(january(*database)), (QStringList {"A", "B"}));
    }

    // Qt Test runs this function before init(), when there is no home yet, so the rows write
    // {home} and the test fills it in. The accepted rows show how a location is tidied: a "./" and
    // a final slash disappear, as do the blanks around a URL and its fragment, and webcal becomes
    // https.
    void sourceList_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("location");
        QTest::addColumn<int>("error"); // -1: accepted
        QTest::addColumn<QString>("stored");

        const int file = int(CalendarSource::Kind::file);
        const int folder = int(CalendarSource::Kind::folder);
        const int url = int(CalendarSource::Kind::url);
        QTest::newRow("file") << file << "{home}/cal/./work.ics" << -1 << "{home}/cal/work.ics";
        QTest::newRow("folder") << folder << "{home}/vdir/" << -1 << "{home}/vdir";
        QTest::newRow("relative path")
            << file << "cal/work.ics" << int(CalendarSourceError::invalidLocation) << "";
        QTest::newRow("missing file")
            << file << "{home}/cal/none.ics" << int(CalendarSourceError::notFound) << "";
        // The path exists but is of the wrong type, which is reported differently from a missing
        // one.
        QTest::newRow("folder given as a file")
            << file << "{home}/cal" << int(CalendarSourceError::invalidLocation) << "";
        // Without its final slash this is the file the test adds first, so locations have to be
        // compared after tidying.
        QTest::newRow("already listed")
            << file << "{home}/cal/other.ics/" << int(CalendarSourceError::duplicate) << "";
        // Nothing listens on the discard port: these fail at once, offline.
        QTest::newRow("https") << url << " https://127.0.0.1:9/a.ics#top " << -1
                               << "https://127.0.0.1:9/a.ics";
        QTest::newRow("webcal reads over https") << url << "webcal://127.0.0.1:9/ical/basic.ics"
                                                 << -1 << "https://127.0.0.1:9/ical/basic.ics";
        QTest::newRow("ftp") << url << "ftp://example.com/a.ics"
                             << int(CalendarSourceError::unsupportedScheme) << "";
        QTest::newRow("no host") << url << "https:///a.ics"
                                 << int(CalendarSourceError::invalidLocation) << "";
    }

    void sourceList()
    {
        QFETCH(int, kind);
        QFETCH(QString, location);
        QFETCH(int, error);
        QFETCH(QString, stored);
        // The root of the home is known only now that init() has run.
        location.replace(QLatin1String("{home}"), m_home->root());
        stored.replace(QLatin1String("{home}"), m_home->root());

        writeFile(m_home->root() + QStringLiteral("/cal/work.ics"), goodCalendar);
        writeFile(m_home->root() + QStringLiteral("/cal/other.ics"), calendarWith("o", "Other"));
        writeFile(m_home->root() + QStringLiteral("/vdir/item.ics"), calendarWith("i", "Item"));
        auto database = openDatabase();
        // Gives the row for a duplicate something to collide with, and ensures that each restart
        // below has more than one source to keep.
        QVERIFY(database
                    ->addSource(CalendarSource::Kind::file,
                                m_home->root() + QStringLiteral("/cal/other.ics"))
                    .ok());
        const auto added = database->addSource(CalendarSource::Kind(kind), location);
        if (error >= 0) {
            QVERIFY(!added.ok());
            QCOMPARE(int(added.error()), error);
            // A refused source must not enter the list.
            QCOMPARE(database->sources().size(), 1);
            return;
        }
        QVERIFY(added.ok());
        QCOMPARE(added->location, stored);
        // The https rows cannot be read, but a failed read ends the loading just as a successful
        // one does.
        QVERIFY(waitUntilLoaded(*database));

        // Kept across restarts, readable by the user only.
        const QList<CalendarSource> sources = database->sources();
        // The list was copied above because the database is closed here, before the stored file is
        // examined and opened again.
        database.reset();
        // The mask leaves only the read bits of group and others, and an empty set means that
        // neither is there.
        QCOMPARE(QFile::permissions(CalendarSourceSettings::defaultPath())
                     & (QFile::ReadGroup | QFile::ReadOther),
                 QFile::Permissions());
        auto restarted = openDatabase();
        QCOMPARE(restarted->sources(), sources);

        QSignalSpy changed(restarted.get(), &CalendarDatabase::changed);
        // The identifier comes from the closed database, so it has to survive the restart. The
        // first source is the one added first, other.ics.
        QVERIFY(restarted->removeSource(sources.first().identifier).ok());
        // Checked without any wait: the signal has to be sent before removeSource() returns.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(restarted->sources(), {sources.last()});
        QVERIFY(!titles(january(*restarted)).contains(QStringLiteral("Other")));
        // The second removal is an error here, unlike unregistering a login item twice.
        QCOMPARE(int(restarted->removeSource(sources.first().identifier).error()),
                 int(CalendarSourceError::notFound));
    }

    void firstStartDiscoversLocalCalendars()
    {
        // A folder of collections and a single calendar file, in two places that are searched
        // without the user naming them.
        writeFile(m_home->dataHome() + QStringLiteral("/calendars/acme/work/a.ics"),
                  calendarWith("a", "Sprint review"));
        writeFile(m_home->dataHome() + QStringLiteral("/evolution/calendar/system/calendar.ics"),
                  calendarWith("b", "Dentist"));
        auto database = openDatabase();
        // No source was added by hand; both come from the discovery.
        QCOMPARE(database->sources().size(), 2);
        QVERIFY(database->hasReadableSource());
        QCOMPARE(titles(database->eventCalendars()),
                 (QStringList {"acme/work", "On this computer/Personal"}));

        // Removed once, it stays removed.
        QVERIFY(database->removeSource(database->sources().first().identifier).ok());
        // Closed first, so that the next database reads the list from disk and not beside a
        // running one.
        database.reset();
        auto restarted = openDatabase();
        // The files of the removed source still exist. It is missing because the removal was
        // remembered, not because there was nothing to find.
        QCOMPARE(titles(restarted->eventCalendars()),
                 {QStringLiteral("On this computer/Personal")});
    }

    void calendarsThatAppearLaterAreAdded()
    {
        // The home is empty at this point, so the watches have to be placed on folders that do
        // exist and follow the missing ones as they appear.
        auto database = openDatabase();
        QVERIFY(database->sources().isEmpty());
        QSignalSpy changed(database.get(), &CalendarDatabase::changed);

        // A sync tool's first run, from a data folder that did not exist yet.
        writeFile(m_home->dataHome() + QStringLiteral("/calendars/work/a.ics"),
                  calendarWith("a", "Sprint review"));
        QVERIFY(settleChanges(*database));
        QVERIFY(database->hasReadableSource());
        QCOMPARE(titles(january(*database)), {QStringLiteral("Sprint review")});
        // Finding the source and reading its events together make one signal.
        QCOMPARE(changed.count(), 1);
        // Evolution's calendar, several missing folders deep.
        writeFile(m_home->dataHome() + QStringLiteral("/evolution/calendar/system/calendar.ics"),
                  calendarWith("b", "Dentist"));
        QVERIFY(settleChanges(*database));
        // The title is made from the last two folders of the path: "calendars/work" here, while
        // "calendars/acme/work" gives "acme/work" in the test before.
        QCOMPARE(titles(database->eventCalendars()),
                 (QStringList {"calendars/work", "On this computer/Personal"}));

        // Removed, it stays removed: after a poll, a new collection and a restart.
        const QString vdir = database->sources().first().identifier;
        // The identifier was fetched before the removal, while the source was still first in the
        // list.
        QVERIFY(database->removeSource(vdir).ok());
        writeFile(m_home->dataHome() + QStringLiteral("/calendars/home/c.ics"),
                  calendarWith("c", "Gym"));
        // The new collection lies in the folder that was removed from the list, and the poll gets
        // its chance to find the folder again.
        m_clock->advance(IcalCalendarDatabase::pollInterval);
        QVERIFY(waitUntilLoaded(*database));
        // What remains is the single calendar file; neither the folder nor its new collection came
        // back.
        QCOMPARE(database->sources().size(), 1);
        database.reset();
        database = openDatabase();
        // Only the event of the remaining source is left after the restart.
        QCOMPARE(titles(january(*database)), {QStringLiteral("Dentist")});
    }

    void firstStartThatCannotSaveSaysSoOnce()
    {
        writeFile(m_home->dataHome() + QStringLiteral("/calendars/acme/work/a.ics"),
                  calendarWith("a", "A"));
        // The list's folder cannot be made: a file stands where it would be.
        const QString blocker = m_home->configHome() + QStringLiteral("/blocker");
        // A regular file cannot contain another file, so any attempt to save below this path
        // fails.
        writeFile(blocker, "x");
        CalendarSourceSettings settings(blocker + QStringLiteral("/calendar-sources.json"));
        LogCapture log;
        settings.load();
        // A calendar was there to be found, but it is not listed as long as the list cannot be
        // saved.
        QVERIFY(settings.sources().isEmpty());
        // One message for the whole load, even if more than one step would want to save.
        QCOMPARE(log.messages(QStringLiteral("CalendarSources"))
                     .filter(QStringLiteral("Could not save the calendar list"))
                     .size(),
                 1);
    }

    // Each row puts a JSON value where an array of strings is expected. In the last row the
    // number, the empty string and the repeated "/x" are dropped, which leaves "/x" and "/y" in
    // their order.
    void dismissedLocationsOfAnotherTypeAreIgnored_data()
    {
        QTest::addColumn<QByteArray>("dismissed");
        QTest::addColumn<QStringList>("kept");
        QTest::newRow("a number") << QByteArray("7") << QStringList();
        QTest::newRow("an object") << QByteArray("{\"a\": \"/x\"}") << QStringList();
        QTest::newRow("a string") << QByteArray("\"/x\"") << QStringList();
        QTest::newRow("an array of other values")
            << QByteArray("[1, null, true, {}, [\"/x\"]]") << QStringList();
        QTest::newRow("strings among other values")
            << QByteArray("[1, \"/x\", \"\", \"/x\", \"/y\"]") << QStringList {"/x", "/y"};
    }

    void dismissedLocationsOfAnotherTypeAreIgnored()
    {
        QFETCH(QByteArray, dismissed);
        QFETCH(QStringList, kept);

        // Something for the discovery to find, so that a wrongly understood entry would show as a
        // missing source.
        writeFile(m_home->dataHome() + QStringLiteral("/calendars/acme/work/a.ics"),
                  calendarWith("a", "A"));
        const QString path = CalendarSourceSettings::defaultPath();
        // The list of sources is empty but valid, so only the dismissed locations vary between the
        // rows.
        writeFile(path, "{\"sources\": [], \"dismissedLocations\": " + dismissed + "}");
        CalendarSourceSettings settings(path);
        settings.load();
        QCOMPARE(settings.dismissedLocations(), kept);
        // Nothing the user removed, so the local calendar is found and listed.
        QCOMPARE(settings.sources().size(), 1);
        // Guards against an entry made up from the damaged value and without a place to read from.
        QVERIFY(!settings.sources().first().location.isEmpty());
    }

    void damagedSourceListIsSetAside()
    {
        writeFile(m_home->dataHome() + QStringLiteral("/calendars/acme/work/a.ics"),
                  calendarWith("a", "A"));
        const QString path = CalendarSourceSettings::defaultPath();
        // The JSON breaks off inside the array, so it cannot be parsed.
        writeFile(path, "{\"sources\": [");
        auto database = openDatabase();
        // A calendar lies in the usual place, yet it is not discovered. A damaged list is not
        // taken for a first start, which would bring back sources the user had removed.
        QVERIFY(database->sources().isEmpty());
        QVERIFY(!database->hasReadableSource());
        // The 13 bytes are the length of the broken text: opening the database must not write over
        // it.
        QCOMPARE(QFile(path).size(), qint64(13));

        // The first change needs a save, and this is the moment when the old file is put aside.
        QVERIFY(database
                    ->addSource(CalendarSource::Kind::folder,
                                m_home->dataHome() + QStringLiteral("/calendars"))
                    .ok());
        QFile aside(path + QStringLiteral(".damaged"));
        QVERIFY(aside.open(QIODevice::ReadOnly));
        // The old content has to be kept byte for byte, so that it can still be repaired by hand.
        QCOMPARE(aside.readAll(), QByteArray("{\"sources\": ["));
        // The newly written list is valid and holds the source just added.
        QCOMPARE(openDatabase()->sources().size(), 1);
    }

    void unknownSourceEntriesSurviveASave()
    {
        const QString path = CalendarSourceSettings::defaultPath();
        // moc cannot read raw string literals.
        writeFile(path,
                  "{\"ownAddresses\": [\"MAILTO:Me@Example.com\"], \"sources\": [{\"identifier\": "
                  "\"0F0F0F0F-0000-4000-8000-000000000001\", \"kind\": \"caldav\", "
                  "\"location\": \"https://dav.example.com/\"}]}");
        auto database = openDatabase();
        // An entry of a kind that is not known here is not offered as a source, though it must not
        // be lost either, as the end of this test checks.
        QVERIFY(database->sources().isEmpty());
        // Addresses are brought to one form when read: the prefix is removed whatever its case,
        // and the rest is put in lower case.
        QCOMPARE(database->ownAddresses(), {QStringLiteral("me@example.com")});
        // Any change would do; its purpose is to make the database write the file again.
        QVERIFY(database
                    ->setOwnAddresses(
                        {QStringLiteral("me@example.com"), QStringLiteral("me@work.example.com")})
                    .ok());

        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
        // The file is read directly, because the database does not list the entry and could not
        // show whether it is still there.
        QCOMPARE(root.value(QStringLiteral("sources")).toArray().size(), 1);
        QCOMPARE(root.value(QStringLiteral("sources")).toArray().first()[QStringLiteral("kind")],
                 QStringLiteral("caldav"));
        QCOMPARE(root.value(QStringLiteral("ownAddresses")).toArray().size(), 2);
    }

    void ownAddressesMarkTheUser()
    {
        auto database = openDatabase();
        QVERIFY(database
                    ->addSource(CalendarSource::Kind::file,
                                calendarFixture(QStringLiteral("google.ics")))
                    .ok());
        QVERIFY(waitUntilLoaded(*database));
        // Asks again on each call, since an event fetched earlier would keep the mark it had then.
        // The half hour from 20:00 contains only the budget event, so first() is enough.
        const auto budget = [&] {
            return database
                ->events(utc("2026-01-05T20:00:00Z"), utc("2026-01-05T20:30:00Z"), std::nullopt)
                .first();
        };
        // Without own addresses no attendee can be recognised as the user.
        QVERIFY(!budget().attendees->at(1).isCurrentUser);

        QSignalSpy changed(database.get(), &CalendarDatabase::changed);
        // A blank, the prefix and capitals at once: the input is tidied in the same way as the
        // stored addresses.
        QVERIFY(database->setOwnAddresses({QStringLiteral(" mailto:ANN.LEE@example.com")}).ok());
        // The signal is needed because the mark is part of what an event shows, although no file
        // was touched.
        QCOMPARE(changed.count(), 1);
        QVERIFY(budget().attendees->at(1).isCurrentUser);
        QVERIFY(database->setOwnAddresses({QStringLiteral("ann.lee@example.com")}).ok());
        // The address equals the tidied form of the one before, so nothing changed and there is no
        // second signal.
        QCOMPARE(changed.count(), 1);
    }
};

// No display is needed, but the core application is: waiting for the watcher runs its event loop.
QTEST_GUILESS_MAIN(TestIcalCalendarDatabase)
#include "tst_IcalCalendarDatabase.moc"
