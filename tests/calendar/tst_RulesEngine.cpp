/*
 * Checks the decision whether an event may raise an alert under given skip settings. One table
 * pairs events with settings and the expected answer, and the single test passes each row to the
 * rules engine, which gets nothing but these two values. Small builders make a plain one-hour
 * meeting that default settings let through. A row then changes one thing, so a failing row points
 * to one rule.
 */
#include "calendar/RulesEngine.h"

#include <QTest>

using namespace quenrow;

namespace {

// A fixed moment in UTC keeps the rows independent of the day and the time zone they run in.
const QDateTime start(QDate(2025, 3, 14), QTime(10, 0), Qt::UTC);

CalendarEvent meeting(const QString &title = QStringLiteral("Design review"), int seconds = 3600)
{
    CalendarEvent event;
    event.title = title;
    event.startDate = start;
    event.endDate = start.addSecs(seconds);
    return event;
}

EventAttendee attendee(EventAttendee::Status status, bool isCurrentUser)
{
    EventAttendee a;
    // Everyone shares one address, so the current user can be told apart by the flag alone.
    a.url = QStringLiteral("mailto:someone@example.com");
    a.participationStatus = status;
    a.isCurrentUser = isCurrentUser;
    return a;
}

// The first attendee is the current user and gets `userStatus`; the others have accepted. A count
// of 0 gives a list that is present but empty, unlike `meeting()`, which leaves it unset.
CalendarEvent withAttendees(CalendarEvent event, int count,
                            EventAttendee::Status userStatus = EventAttendee::Status::accepted)
{
    QList<EventAttendee> list;
    for (int i = 0; i < count; ++i)
        list.append(attendee(i == 0 ? userStatus : EventAttendee::Status::accepted, i == 0));
    event.attendees = list;
    return event;
}

SkipRuleSettings allOff()
{
    SkipRuleSettings settings;
    // Declined events are skipped by default, so this rule has to be turned off by hand. The
    // attendee and link rules are already off: the first row passes with neither attendees nor a
    // link.
    settings.skipDeclined = false;
    return settings;
}

} // namespace

class TestRulesEngine : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void shouldFire_data()
    {
        QTest::addColumn<CalendarEvent>("event");
        QTest::addColumn<SkipRuleSettings>("settings");
        QTest::addColumn<bool>("fires");

        const SkipRuleSettings defaults;
        QTest::newRow("defaults let a meeting through") << meeting() << defaults << true;

        CalendarEvent allDay = meeting();
        allDay.isAllDay = true;
        // No setting governs all-day events; they are held back even with the rules off.
        QTest::newRow("all-day with every rule off") << allDay << allOff() << false;

        using Status = EventAttendee::Status;
        QTest::newRow("declined by the user")
            << withAttendees(meeting(), 3, Status::declined) << defaults << false;
        QTest::newRow("tentative answer")
            << withAttendees(meeting(), 3, Status::tentative) << defaults << true;
        QTest::newRow("pending answer")
            << withAttendees(meeting(), 3, Status::pending) << defaults << true;
        QTest::newRow("declined with skipDeclined off")
            << withAttendees(meeting(), 3, Status::declined) << allOff() << true;
        // Index 1 is somebody else, whose refusal must not silence the user's own meeting.
        CalendarEvent otherDeclined = withAttendees(meeting(), 2);
        (*otherDeclined.attendees)[1].participationStatus = Status::declined;
        QTest::newRow("another attendee declined") << otherDeclined << defaults << true;

        SkipRuleSettings min30 = defaults;
        min30.minDurationMinutes = 30;
        QTest::newRow("exactly the minimum") << meeting("Sync", 30 * 60) << min30 << true;
        QTest::newRow("29 minutes") << meeting("Sync", 29 * 60) << min30 << false;
        // The minimum is inclusive and counted in seconds: 1800 passes and 1799 does not, although
        // it would round to 30 minutes.
        QTest::newRow("one second short") << meeting("Sync", 30 * 60 - 1) << min30 << false;
        // Without an end there is no length to measure, so the rule lets the event through.
        CalendarEvent noEnd = meeting("Sync");
        noEnd.endDate = QDateTime();
        QTest::newRow("no end date") << noEnd << min30 << true;
        SkipRuleSettings negative = defaults;
        negative.minDurationMinutes = -5;
        QTest::newRow("negative minimum is off") << meeting("Sync", 60) << negative << true;

        // The user alone is no meeting: a missing list, an empty one and a list of one are skipped
        // alike, and two is the least that passes.
        SkipRuleSettings solo = defaults;
        solo.skipNoAttendees = true;
        QTest::newRow("no attendee list") << meeting() << solo << false;
        QTest::newRow("empty attendee list") << withAttendees(meeting(), 0) << solo << false;
        QTest::newRow("one attendee") << withAttendees(meeting(), 1) << solo << false;
        QTest::newRow("two attendees") << withAttendees(meeting(), 2) << solo << true;
        QTest::newRow("one attendee, rule off") << withAttendees(meeting(), 1) << defaults << true;

        // A page in the url field counts as a join link whatever its host. In the notes the
        // address has to be a meeting link: `meet.google.com` passes, `example.com` does not.
        SkipRuleSettings needLink = defaults;
        needLink.skipNoJoinURL = true;
        CalendarEvent webPage = meeting();
        webPage.url = QUrl(QStringLiteral("https://example.com/agenda"));
        QTest::newRow("any page in the url field") << webPage << needLink << true;
        CalendarEvent linkInNotes = meeting();
        linkInNotes.notes = QStringLiteral("Join https://meet.google.com/abc-defg-hij");
        QTest::newRow("meeting link in notes") << linkInNotes << needLink << true;
        CalendarEvent noLink = meeting();
        noLink.notes = QStringLiteral("Agenda: https://example.com/doc");
        noLink.location = QStringLiteral("Room 4");
        QTest::newRow("no join link") << noLink << needLink << false;

        SkipRuleSettings blocklist = defaults;
        // Terms are split at commas and trimmed, so the blanks and the line break here must not
        // count. They match anywhere in a title, in either letter case.
        blocklist.titleBlocklist = QStringLiteral(" Standup ,  1:1,lunch \n");
        QTest::newRow("blocked, upper-case title")
            << meeting("Daily STANDUP") << blocklist << false;
        QTest::newRow("blocked, term inside a title")
            << meeting("Lunch & Learn") << blocklist << false;
        QTest::newRow("blocked, punctuation term")
            << meeting("Jane / Sam 1:1") << blocklist << false;
        QTest::newRow("not blocked") << meeting("Design review") << blocklist << true;
        QTest::newRow("untitled with a blocklist") << meeting(QString()) << blocklist << true;
        CalendarEvent untitled = meeting();
        untitled.title.reset();
        QTest::newRow("no title, no blocklist") << untitled << defaults << true;
        SkipRuleSettings blanks = defaults;
        // Blank terms have to be dropped: an empty string is contained in any title and would
        // block them all.
        blanks.titleBlocklist = QStringLiteral(" , ,,\t, ");
        QTest::newRow("only commas and blanks") << meeting("Anything") << blanks << true;
        // Folding the case of ASCII letters alone would miss `Ü` against `ü`.
        SkipRuleSettings unicode = defaults;
        unicode.titleBlocklist = QStringLiteral("ÜBERGABE");
        QTest::newRow("non-ascii letter case") << meeting("Projekt-Übergabe") << unicode << false;
    }

    void shouldFire()
    {
        QFETCH(CalendarEvent, event);
        QFETCH(SkipRuleSettings, settings);
        QFETCH(bool, fires);
        QCOMPARE(RulesEngine::shouldFire(event, settings), fires);
    }
};

QTEST_GUILESS_MAIN(TestRulesEngine)
#include "tst_RulesEngine.moc"
