/*
 * Checks how alerts are built from calendar events, reminders, wrap-ups and a built-in sample, and
 * when two alerts compare equal. The helpers in the unnamed namespace build fresh input on each
 * call, so a test can change its copy without affecting the others. Where the result depends on
 * the present, the test reads the time from a ManualClock that moves only when told to, so the
 * expected moment is exact. A slot ending in _data fills a table, and Qt Test runs the slot of the
 * same name once for each row.
 */
#include "alerts/AlertEvent.h"
#include "base/ManualClock.h"

#include <QTest>
#include <QTimeZone>

using namespace quenrow;
using namespace std::chrono_literals;

namespace {

// Given in UTC, so results do not depend on the time zone of the machine that runs the tests.
const QDateTime nine(QDate(2026, 3, 2), QTime(9, 0), Qt::UTC);

// An event with a title, place, notes and two attendees, lasting 1800 s from 09:00 to 09:30. Its
// url is left alone, so a join link found for it has to come from the notes.
CalendarEvent meeting()
{
    CalendarEvent event;
    event.eventIdentifier = QStringLiteral("E1");
    event.title = QStringLiteral("Design review");
    event.startDate = nine;
    event.endDate = nine.addSecs(1800);
    event.location = QStringLiteral("Room 4");
    // The meeting link comes second on purpose: the tests expect the zoom.us address, so taking
    // the first link in the text would fail.
    event.notes = QStringLiteral("Agenda: https://docs.example.com/a then https://zoom.us/j/123");
    event.attendees = QList<EventAttendee> {{QStringLiteral("Dana Fox"), {}, {}, {}},
                                            {QStringLiteral("Lee Park"), {}, {}, {}}};
    return event;
}

// Only the start is set. Tests use it to see what stands in for absent values, and as a blank base
// to which they add one field.
CalendarEvent untitled()
{
    CalendarEvent event;
    event.startDate = nine;
    return event;
}

EventAttendee attendee(const QString &name)
{
    EventAttendee result;
    result.name = name;
    result.url = QStringLiteral("mailto:someone@example.com");
    return result;
}

} // namespace

class TestAlertEvent : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void testAlertIsAHalfHourMeetingStartingInAMinute()
    {
        ManualClock clock;
        const AlertEvent alert = AlertEvent::test(clock);
        QCOMPARE(alert.title, QStringLiteral("Test Alert"));
        QCOMPARE(alert.startDate, clock.now().addSecs(60));
        // 60 s until the start plus 1800 s of meeting gives 1860 s from now.
        QCOMPARE(alert.endDate, std::optional(clock.now().addSecs(1860)));
        QCOMPARE(alert.location, std::optional(QStringLiteral("Conference Room A")));
        // QVERIFY leaves the test on failure, so the lines below never dereference an empty
        // optional.
        QVERIFY(alert.joinURL);
        QCOMPARE(alert.joinURL->host(), QStringLiteral("meet.google.com"));
        QCOMPARE(alert.joinURL->path(), QStringLiteral("/test"));
        QCOMPARE(alert.attendees.size(), 3);
        for (const QString &name : alert.attendees)
            QCOMPARE(name.split(u' ').size(), 2);
        QCOMPARE(alert.kind, AlertEvent::Kind::calendarEvent());
        QVERIFY(!alert.conflictTitle);
        QVERIFY(alert.siblings.isEmpty());

        // Asked for again a moment later, it is a new alert that replaces the first.
        clock.advance(1ms);
        // The start is the clock's time plus 60 s, so a single millisecond is enough to make the
        // two alerts unequal.
        QVERIFY(AlertEvent::test(clock) != alert);
    }

    void calendarEventCarriesItsSiblingsAndConflict()
    {
        CalendarEvent sibling = untitled();
        sibling.location = QStringLiteral("Lab");
        // This sibling's link sits in the url field, while the main event's sits in its notes.
        // Both places have to be searched.
        sibling.url = QUrl(QStringLiteral("https://meet.google.com/abc-defg-hij"));
        CalendarEvent plain = meeting();
        plain.title = QStringLiteral("Standup");
        // Cleared texts must come out as no value and not as empty strings, which is why the
        // expected sibling holds nullopt twice.
        plain.notes.clear();
        plain.location.clear();

        const AlertEvent alert =
            AlertEvent::from(meeting(), {sibling, plain}, QStringLiteral("Lunch"));
        QCOMPARE(alert.title, QStringLiteral("Design review"));
        QCOMPARE(alert.startDate, nine);
        QCOMPARE(alert.endDate, std::optional(nine.addSecs(1800)));
        QCOMPARE(alert.location, std::optional(QStringLiteral("Room 4")));
        QCOMPARE(alert.joinURL, std::optional(QUrl(QStringLiteral("https://zoom.us/j/123"))));
        QCOMPARE(alert.attendees, QStringList({"Dana Fox", "Lee Park"}));
        QCOMPARE(alert.kind, AlertEvent::Kind::calendarEvent());
        QCOMPARE(alert.conflictTitle, std::optional(QStringLiteral("Lunch")));
        // Siblings keep the order in which they were passed. The first one has no title and so
        // gets the same "Event" as an untitled main event.
        const QList<AlertEvent::Sibling> expected = {
            {QStringLiteral("Event"), QStringLiteral("Lab"),
             QUrl(QStringLiteral("https://meet.google.com/abc-defg-hij"))},
            {QStringLiteral("Standup"), std::nullopt, std::nullopt},
        };
        QCOMPARE(alert.siblings, expected);
    }

    void untitledEventHasNoOptionalFields()
    {
        const AlertEvent alert = AlertEvent::from(untitled(), {}, std::nullopt);
        QCOMPARE(alert.title, QStringLiteral("Event"));
        QVERIFY(!alert.endDate);
        QVERIFY(!alert.location);
        QVERIFY(!alert.joinURL);
        QVERIFY(alert.attendees.isEmpty());
        QVERIFY(!alert.conflictTitle);

        // A title that was assigned but holds no text falls back in the same way as one never set.
        CalendarEvent blank = untitled();
        blank.title = QString();
        QCOMPARE(AlertEvent::from(blank, {}, std::nullopt).title, QStringLiteral("Event"));
    }

    void attendeeNames_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("blanks around names are trimmed")
            << QStringList {"  Ana Lima ", "\tBo Chen\t"} << QStringList {"Ana Lima", "Bo Chen"};
        QTest::newRow("inner text and case stay")
            << QStringList {"ana  LIMA", "Ann\nLee"} << QStringList {"ana  LIMA", "Ann\nLee"};
        // Trimming covers spaces and tabs only. A general whitespace trim would also remove the
        // line break and fail this row.
        QTest::newRow("line breaks are not trimmed")
            << QStringList {"Ann Lee\n"} << QStringList {"Ann Lee\n"};
        QTest::newRow("nameless and blank names are dropped")
            << QStringList {"", "   ", "\t", "Kim"} << QStringList {"Kim"};
        // The prefix is matched without regard to case, and leading blanks do not hide it. "Mail
        // Room" shares only its first letters with the prefix and stays.
        QTest::newRow("address-only names are dropped in any case")
            << QStringList {"mailto:a@example.com", "MAILTO:b@example.com",
                            "  Mailto:c@example.com", "Mail Room"}
            << QStringList {"Mail Room"};
        // Two attendees may share a name, so the list must not be reduced to unique entries.
        QTest::newRow("duplicates stay")
            << QStringList {"Kim", "Kim"} << QStringList {"Kim", "Kim"};
    }

    void attendeeNames()
    {
        QFETCH(QStringList, names);
        QFETCH(QStringList, expected);
        CalendarEvent event = untitled();
        // The list is optional and untitled() does not fill it. Without this line, the append
        // through the arrow would act on an empty optional, which is undefined.
        event.attendees = QList<EventAttendee>();
        for (const QString &name : names)
            event.attendees->append(attendee(name));
        QCOMPARE(AlertEvent::from(event, {}, std::nullopt).attendees, expected);
    }

    void wrapUpCountsDownToTheEnd()
    {
        const AlertEvent alert = AlertEvent::wrapUp(meeting(), 5);
        QCOMPARE(alert.title, QStringLiteral("Design review"));
        // A wrap-up counts down to the end of the event, so its start is the event's end: 09:00
        // plus 1800 s is 09:30. Start and end are therefore the same moment.
        QCOMPARE(alert.startDate, nine.addSecs(1800));
        QCOMPARE(alert.endDate, std::optional(nine.addSecs(1800)));
        QCOMPARE(alert.location, std::optional(QStringLiteral("Room 4")));
        QCOMPARE(alert.joinURL, std::optional(QUrl(QStringLiteral("https://zoom.us/j/123"))));
        QCOMPARE(alert.attendees.size(), 2);
        QCOMPARE(alert.kind.type(), AlertEvent::Kind::Type::wrapUp);
        QCOMPARE(alert.kind.minutesLeft(), 5);
        QVERIFY(!alert.conflictTitle);
        QVERIFY(alert.siblings.isEmpty());

        // With no end to count down to, the event's own start is used. The minutes are kept as
        // given, even below zero, and are not clamped.
        const AlertEvent open = AlertEvent::wrapUp(untitled(), -2);
        QCOMPARE(open.title, QStringLiteral("Event"));
        QCOMPARE(open.startDate, nine);
        QVERIFY(!open.endDate);
        QCOMPARE(open.kind, AlertEvent::Kind::wrapUp(-2));
    }

    void reminderDueDate_data()
    {
        QTest::addColumn<std::optional<DueDateComponents>>("components");
        QTest::addColumn<QDateTime>("expected"); // invalid: the moment of building
        const QDate day(2026, 3, 2);
        const QTimeZone berlin("Europe/Berlin");
        // Berlin is one hour ahead of UTC on this date, so 14:30 there is 13:30 UTC.
        QTest::newRow("date and time in a zone")
            << std::optional(DueDateComponents {day, QTime(14, 30), berlin})
            << QDateTime(day, QTime(13, 30), Qt::UTC);
        // Without a zone the time is read in the machine's local zone, so the expected value is
        // built as local time too.
        QTest::newRow("floating date and time")
            << std::optional(DueDateComponents {day, QTime(14, 30), std::nullopt})
            << QDateTime(day, QTime(14, 30), Qt::LocalTime);
        QTest::newRow("date only is midnight")
            << std::optional(DueDateComponents {day, std::nullopt, std::nullopt})
            << QDateTime(day, QTime(0, 0), Qt::LocalTime);
        // A reminder without components and one whose components lack a date take the same
        // fallback.
        QTest::newRow("no components") << std::optional<DueDateComponents>() << QDateTime();
        QTest::newRow("no date") << std::optional(DueDateComponents {}) << QDateTime();
    }

    void reminderDueDate()
    {
        QFETCH(std::optional<DueDateComponents>, components);
        QFETCH(QDateTime, expected);
        ManualClock clock;
        Reminder reminder;
        reminder.title = QStringLiteral("Send the slides");
        reminder.dueDateComponents = components;
        const AlertEvent alert = AlertEvent::from(reminder, clock);
        // QDateTime compares moments and not their notation, so a value in Berlin time equals its
        // UTC counterpart. The clock has not moved since the alert was built, so now() still gives
        // the moment used there.
        QCOMPARE(alert.startDate, expected.isValid() ? expected : clock.now());
    }

    void reminderShowsItsNotesAndNothingElse()
    {
        ManualClock clock;
        Reminder reminder;
        // The link is there to show that a reminder's notes are not searched: they appear
        // unchanged as the location, and joinURL stays empty.
        reminder.notes = QStringLiteral("Bring the https://zoom.us/j/1 printout");
        AlertEvent alert = AlertEvent::from(reminder, clock);
        QCOMPARE(alert.title, QStringLiteral("Reminder"));
        QCOMPARE(alert.location, reminder.notes);
        QCOMPARE(alert.kind, AlertEvent::Kind::reminder());
        QVERIFY(!alert.endDate);
        QVERIFY(!alert.joinURL);
        QVERIFY(alert.attendees.isEmpty());
        QVERIFY(!alert.conflictTitle);
        QVERIFY(alert.siblings.isEmpty());

        reminder.notes.clear();
        QVERIFY(!AlertEvent::from(reminder, clock).location);
    }

    void equalityCoversEveryField_data()
    {
        QTest::addColumn<AlertEvent>("other");
        QTest::addColumn<bool>("equal");
        // Every row marked false differs from this alert in a single field, so a failure points at
        // the field that the comparison ignored.
        const AlertEvent base = AlertEvent::from(meeting(), {untitled()}, QStringLiteral("Lunch"));
        QTest::newRow("built from the same event")
            << AlertEvent::from(meeting(), {untitled()}, QStringLiteral("Lunch")) << true;
        QTest::newRow("other siblings")
            << AlertEvent::from(meeting(), {}, QStringLiteral("Lunch")) << false;
        QTest::newRow("other conflict")
            << AlertEvent::from(meeting(), {untitled()}, std::nullopt) << false;
        AlertEvent later = base;
        // Guards against comparing start times in whole seconds.
        later.startDate = later.startDate.addMSecs(1);
        QTest::newRow("start a millisecond later") << later << false;
        AlertEvent noEnd = base;
        noEnd.endDate.reset();
        QTest::newRow("no end") << noEnd << false;
        AlertEvent reordered = base;
        // Same names, other order: the attendee list is compared as a sequence and not as a set.
        std::swap(reordered.attendees[0], reordered.attendees[1]);
        QTest::newRow("attendees reordered") << reordered << false;
        AlertEvent emptyLocation = base;
        emptyLocation.location = QString();
        QTest::newRow("empty location is not no location") << emptyLocation << false;
        AlertEvent wrapUp = base;
        wrapUp.kind = AlertEvent::Kind::wrapUp(0);
        QTest::newRow("wrap-up of zero minutes") << wrapUp << false;
    }

    void equalityCoversEveryField()
    {
        QFETCH(AlertEvent, other);
        QFETCH(bool, equal);
        const AlertEvent base = AlertEvent::from(meeting(), {untitled()}, QStringLiteral("Lunch"));
        QCOMPARE(base == other, equal);
        // Both directions are compared, since equality has to be symmetric.
        QCOMPARE(other == base, equal);
    }

    void wrapUpsDifferByMinutesLeft()
    {
        QCOMPARE(AlertEvent::wrapUp(meeting(), 5), AlertEvent::wrapUp(meeting(), 5));
        // All other fields match here, so the minutes inside the kind must take part in the
        // comparison.
        QVERIFY(AlertEvent::wrapUp(meeting(), 5) != AlertEvent::wrapUp(meeting(), 2));
    }
};

// Starts a QCoreApplication, so no display is needed. The test class is declared in a source file,
// so the moc output has to be included after it.
QTEST_GUILESS_MAIN(TestAlertEvent)
#include "tst_AlertEvent.moc"
