/*
 * Builds the AlertEvent values for calendar events, wrap-ups, reminders and a test alert. The
 * helpers treat an event and its siblings alike: a missing title gets a default, an empty location
 * becomes no value, and the join link comes from JoinDetector. Each factory fills a fresh value
 * and leaves fields it has no data for at their defaults.
 */
#include "alerts/AlertEvent.h"

#include "calendar/JoinDetector.h"

#include <QTimeZone>

namespace quenrow {

namespace {

QString eventTitle(const CalendarEvent &event)
{
    // An absent title and an empty one both end up as "Event".
    const QString title = event.title.value_or(QString());
    return title.isEmpty() ? QStringLiteral("Event") : title;
}

std::optional<QString> presentText(const QString &text)
{
    // Empty text becomes no value, so readers need to test only for presence.
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

std::optional<QUrl> joinURLOf(const CalendarEvent &event)
{
    const auto link = JoinDetector::joinURL(event);
    if (!link)
        return std::nullopt;
    return link->url;
}

// Spaces and tabs only: a line break inside a name is left as it is.
QString trimBlanks(const QString &text)
{
    // For " \tAnn " begin stops at 2 and end at 5, which gives "Ann". Blanks alone move begin to
    // the end and give an empty string.
    qsizetype begin = 0;
    qsizetype end = text.size();
    auto isBlank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (begin < end && isBlank(text.at(begin)))
        ++begin;
    while (end > begin && isBlank(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

std::optional<QDateTime> dueDate(const std::optional<DueDateComponents> &components)
{
    if (!components || !components->date.isValid())
        return std::nullopt;
    // A due date without a time means midnight at the start of that day.
    const QTime time = components->time.value_or(QTime(0, 0));
    if (!time.isValid())
        return std::nullopt;
    QDateTime date;
    // The time is read in the reminder's own zone, else in local time: 09:00 in a zone two hours
    // ahead of UTC becomes 07:00 UTC.
    if (components->timeZone && components->timeZone->isValid())
        date = QDateTime(components->date, time, *components->timeZone);
    else
        date = QDateTime(components->date, time, Qt::LocalTime);
    if (!date.isValid())
        return std::nullopt;
    return date.toUTC();
}

} // namespace

QStringList AlertEvent::extractAttendees(const CalendarEvent &event)
{
    QStringList names;
    if (!event.attendees)
        return names;
    for (const EventAttendee &attendee : *event.attendees) {
        const QString name = trimBlanks(attendee.name);
        // The prefix is tested on a lower-cased copy, so "MAILTO:" is skipped too while kept names
        // retain their case.
        if (name.isEmpty() || name.toLower().startsWith(QStringLiteral("mailto:")))
            continue;
        names << name;
    }
    return names;
}

AlertEvent AlertEvent::from(const CalendarEvent &event, const QList<CalendarEvent> &siblings,
                            const std::optional<QString> &conflictTitle)
{
    AlertEvent alert;
    alert.title = eventTitle(event);
    alert.startDate = event.startDate;
    if (event.hasEndDate())
        alert.endDate = event.endDate;
    alert.location = presentText(event.location);
    alert.joinURL = joinURLOf(event);
    alert.attendees = extractAttendees(event);
    alert.kind = Kind::calendarEvent();
    alert.conflictTitle = conflictTitle;
    for (const CalendarEvent &sibling : siblings)
        alert.siblings << Sibling {eventTitle(sibling), presentText(sibling.location),
                                   joinURLOf(sibling)};
    return alert;
}

AlertEvent AlertEvent::wrapUp(const CalendarEvent &event, int minutesLeft)
{
    AlertEvent alert;
    alert.title = eventTitle(event);
    // A wrap-up counts towards the end: a meeting from 10:00 to 10:30 gets 10:30 as its startDate.
    // Without an end date the real start is used.
    alert.startDate = event.hasEndDate() ? event.endDate : event.startDate;
    if (event.hasEndDate())
        alert.endDate = event.endDate;
    alert.location = presentText(event.location);
    alert.joinURL = joinURLOf(event);
    alert.attendees = extractAttendees(event);
    alert.kind = Kind::wrapUp(minutesLeft);
    return alert;
}

AlertEvent AlertEvent::from(const Reminder &reminder, const Clock &clock)
{
    AlertEvent alert;
    alert.title = reminder.title.isEmpty() ? QStringLiteral("Reminder") : reminder.title;
    // A reminder without a usable due date counts as due now.
    alert.startDate = dueDate(reminder.dueDateComponents).value_or(clock.now());
    // Reminders have no place of their own here; their notes fill the location field.
    alert.location = presentText(reminder.notes);
    alert.kind = Kind::reminder();
    return alert;
}

AlertEvent AlertEvent::test(const Clock &clock)
{
    AlertEvent alert;
    alert.title = QStringLiteral("Test Alert");
    // Starts in one minute and lasts 1860 - 60 = 1800 seconds, half an hour.
    alert.startDate = clock.now().addSecs(60);
    alert.endDate = clock.now().addSecs(1860);
    alert.location = QStringLiteral("Conference Room A");
    alert.joinURL = QUrl(QStringLiteral("https://meet.google.com/test"));
    alert.attendees = {QStringLiteral("Avery Chen"), QStringLiteral("Jordan Ellis"),
                       QStringLiteral("Priya Raman")};
    alert.kind = Kind::calendarEvent();
    return alert;
}

} // namespace quenrow
