/*
 * Answers calendar queries by taking the current time from the clock, turning the requested window
 * into database bounds, and narrowing and ordering what the database returns. Event queries first
 * resolve the enabled calendars to identifiers, then apply the event filter; reminder queries use
 * neither. Both access requests share one coroutine that waits on the database's signals. The
 * enabled set and the filter are optional callbacks consulted during each query, so a changed
 * answer takes effect on the next call.
 */
#include "calendar/EventStore.h"

#include "base/Clock.h"
#include "platform/calendar/CalendarDatabase.h"

#include <QCoro/QCoroSignal>
#include <QPointer>

#include <algorithm>
#include <cmath>

namespace quenrow {

namespace {

constexpr qint64 secondsPerDay = 86400;
// Far enough for any caller, near enough to keep date arithmetic sane.
constexpr double maxWindowSeconds = 10.0 * 366 * secondsPerDay;

template<typename T>
void sortByAccountThenTitle(QList<T> &calendars)
{
    // Comparing account titles first keeps one account's calendars together. QString's < compares
    // code units, so "Work" sorts before "home".
    std::stable_sort(calendars.begin(), calendars.end(), [](const T &a, const T &b) {
        if (a.sourceTitle != b.sourceTitle)
            return a.sourceTitle < b.sourceTitle;
        return a.title < b.title;
    });
}

QDateTime windowEnd(const QDateTime &now, double within)
{
    // NaN needs its own test because std::clamp would return it unchanged and converting it to
    // qint64 is undefined. A negative window becomes 0, and 1.5 seconds becomes 1500 ms.
    const double seconds = std::isnan(within) ? 0.0 : std::clamp(within, 0.0, maxWindowSeconds);
    return now.addMSecs(static_cast<qint64>(seconds * 1000.0));
}

bool endsAfter(const CalendarEvent &event, const QDateTime &now)
{
    // An event without an end is an instant at its start.
    return (event.hasEndDate() ? event.endDate : event.startDate) > now;
}

} // namespace

EventStore::EventStore(Clock &clock, QObject *parent)
    : EventStore(CalendarDatabase::open(clock), clock, parent)
{ }

// Takes ownership of the database, which must not be null because the queries dereference it. The
// clock is only referenced and must outlive the store.
EventStore::EventStore(std::unique_ptr<CalendarDatabase> database, Clock &clock, QObject *parent)
    : EventSource(parent)
    , m_database(std::move(database))
    , m_clock(clock)
{
    connect(m_database.get(), &CalendarDatabase::changed, this,
            &EventStore::calendarDatabaseChanged);
}

// Defined here because unique_ptr's deleter needs the complete CalendarDatabase, which the header
// only forward-declares.
EventStore::~EventStore() = default;

QCoro::Task<bool> EventStore::requestAccess()
{
    return hasReadableSource();
}

QCoro::Task<bool> EventStore::requestRemindersAccess()
{
    return hasReadableSource();
}

QCoro::Task<bool> EventStore::hasReadableSource()
{
    // The database may be destroyed while the coroutine is suspended; QPointer then reads as null
    // and the result is false. No member is used after this line.
    const QPointer<CalendarDatabase> database = m_database.get();
    while (database && database->isStarting())
        co_await qCoro(database.get(), &CalendarDatabase::startupFinished);
    // Each signal only prompts another look at the state. One readable source ends the wait even
    // if others are still loading.
    while (database && !database->hasReadableSource() && database->isLoading())
        co_await qCoro(database.get(), &CalendarDatabase::loadingFinished);
    co_return database && database->hasReadableSource();
}

QList<CalendarEvent> EventStore::upcomingEvents(double within) const
{
    const QDateTime now = m_clock.now();
    const QDateTime end = windowEnd(now, within);

    std::optional<QSet<QString>> calendarIdentifiers;
    if (const auto calendars = enabledCalendars()) {
        // An empty list means nothing enabled exists, whereas an unset optional leaves the query
        // unrestricted.
        if (calendars->isEmpty())
            return {};
        calendarIdentifiers.emplace();
        for (const CalendarInfo &calendar : *calendars)
            calendarIdentifiers->insert(calendar.calendarIdentifier);
    }

    QList<CalendarEvent> events = m_database->events(now, end, calendarIdentifiers);
    // The comparison is strict: at 10:00 an event ending at 10:00 is dropped, one ending at 10:01
    // stays.
    events.removeIf([&](const CalendarEvent &event) {
        return !endsAfter(event, now) || (m_eventFilter && !m_eventFilter(event));
    });
    std::stable_sort(
        events.begin(), events.end(),
        [](const CalendarEvent &a, const CalendarEvent &b) { return a.startDate < b.startDate; });
    return events;
}

QCoro::Task<QList<Reminder>> EventStore::upcomingReminders(double within) const
{
    const QDateTime now = m_clock.now();
    // At noon with a window of 3600 seconds, this covers noon yesterday to 13:00 today.
    QList<Reminder> reminders =
        m_database->incompleteReminders(now.addSecs(-secondsPerDay), windowEnd(now, within));
    reminders.removeIf([](const Reminder &reminder) { return !reminder.dueDateComponents; });
    co_return reminders;
}

QList<CalendarInfo> EventStore::allCalendars() const
{
    QList<CalendarInfo> calendars = m_database->eventCalendars();
    sortByAccountThenTitle(calendars);
    return calendars;
}

QList<CalendarInfo> EventStore::allReminderLists() const
{
    QList<CalendarInfo> lists = m_database->reminderLists();
    sortByAccountThenTitle(lists);
    return lists;
}

void EventStore::setEventFilter(EventFilter filter)
{
    m_eventFilter = std::move(filter);
}

void EventStore::setEnabledCalendarIDs(EnabledCalendarIDs enabledCalendarIDs)
{
    m_enabledCalendarIDs = std::move(enabledCalendarIDs);
}

std::optional<QList<CalendarInfo>> EventStore::enabledCalendars() const
{
    // A missing callback counts as no restriction, the same as a callback returning nullopt.
    const std::optional<QSet<QString>> enabled =
        m_enabledCalendarIDs ? m_enabledCalendarIDs() : std::nullopt;
    if (!enabled)
        return std::nullopt;
    QList<CalendarInfo> calendars = m_database->eventCalendars();
    calendars.removeIf([&](const CalendarInfo &calendar) {
        return !enabled->contains(calendar.calendarIdentifier);
    });
    return calendars;
}

} // namespace quenrow
