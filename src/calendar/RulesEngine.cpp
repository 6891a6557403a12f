/*
 * Applies the skip rules to one event in turn: the first rule that matches stops it, and an event
 * that none matches may fire. The limits and switches come from the settings passed in, and
 * finding a join link is left to JoinDetector.
 */
#include "calendar/RulesEngine.h"

#include "calendar/JoinDetector.h"

#include <algorithm>

namespace quenrow {

namespace {

bool isTooShort(const CalendarEvent &event, int minDurationMinutes)
{
    // Without an end date there is no duration to compare, so the event is kept.
    if (minDurationMinutes <= 0 || !event.hasEndDate())
        return false;
    // Not rounded to whole minutes: 29.5 minutes is shorter than 30.
    const double minutes = double(event.startDate.msecsTo(event.endDate)) / 60000.0;
    return double(minDurationMinutes) > minutes;
}

// A missing list counts as no attendees. Two entries are enough, whoever they are.
bool hasTooFewAttendees(const CalendarEvent &event)
{
    return !event.attendees || event.attendees->size() < 2;
}

bool isBlocked(const CalendarEvent &event, const QString &titleBlocklist)
{
    if (titleBlocklist.isEmpty())
        return false;
    // Terms are lower-case, so the title must be too. Matching is by substring: the term "sync"
    // also blocks "Async review". A missing title becomes empty and matches no term.
    const QString title = event.title.value_or(QString()).toLower();
    const QStringList terms = RulesEngine::blocklistTerms(titleBlocklist);
    return std::any_of(terms.cbegin(), terms.cend(),
                       [&title](const QString &term) { return title.contains(term); });
}

} // namespace

bool RulesEngine::shouldFire(const CalendarEvent &event, const SkipRuleSettings &settings)
{
    if (event.isAllDay)
        return false;
    if (settings.skipDeclined && isDeclinedByUser(event))
        return false;
    if (isTooShort(event, settings.minDurationMinutes))
        return false;
    if (settings.skipNoAttendees && hasTooFewAttendees(event))
        return false;
    // The switch is tested first, so a join link is searched for only when this rule is on.
    if (settings.skipNoJoinURL && !JoinDetector::joinURL(event))
        return false;
    return !isBlocked(event, settings.titleBlocklist);
}

bool RulesEngine::isDeclinedByUser(const CalendarEvent &event)
{
    if (!event.attendees)
        return false;
    return std::any_of(event.attendees->cbegin(), event.attendees->cend(),
                       [](const EventAttendee &attendee) {
                           // Only the user's own entry counts; other attendees may decline without
                           // effect.
                           return attendee.isCurrentUser
                               && attendee.participationStatus == EventAttendee::Status::declined;
                       });
}

QStringList RulesEngine::blocklistTerms(const QString &titleBlocklist)
{
    QStringList terms;
    for (const QString &piece : titleBlocklist.split(u',', Qt::SkipEmptyParts)) {
        const QString term = piece.trimmed().toLower();
        // SkipEmptyParts does not drop pieces made of blanks: "a, ,B" yields "a", " " and "B".
        // Once trimmed, the middle one would be contained in every title and block every event.
        if (!term.isEmpty())
            terms.append(term);
    }
    return terms;
}

} // namespace quenrow
