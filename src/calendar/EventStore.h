#pragma once

#include "calendar/EventSource.h"
#include "platform/calendar/CalendarEvent.h"
#include "platform/calendar/CalendarInfo.h"
#include "platform/calendar/Reminder.h"

#include <QCoro/QCoroTask>
#include <QSet>

#include <functional>
#include <memory>
#include <optional>

namespace quenrow {

class CalendarDatabase;
class Clock;

// The program's one connection to the calendar database: access requests, the
// events of the coming window that should produce alerts, the incomplete
// reminders due around now, and the calendar and reminder-list listings. It
// keeps no schedule or cache: every call asks the database again. Its
// calendarDatabaseChanged() passes the database's change notification on; the
// store itself never acts on it. Main thread only.
class EventStore : public EventSource
{
    Q_OBJECT

public:
    // Decides whether an event may produce alerts at all (the skip rules).
    using EventFilter = std::function<bool(const CalendarEvent &)>;
    // The calendars the user enabled: absent means all, an empty set none.
    using EnabledCalendarIDs = std::function<std::optional<QSet<QString>>()>;

    // Opens the user's calendar database.
    explicit EventStore(Clock &clock, QObject *parent = nullptr);
    EventStore(std::unique_ptr<CalendarDatabase> database, Clock &clock, QObject *parent = nullptr);
    ~EventStore() override;

    // Granted when at least one calendar source is configured and readable.
    // Waits for the database's start (local sources read, downloads given a
    // short grace), then, when nothing is readable yet, for the loads under way.
    QCoro::Task<bool> requestAccess();
    QCoro::Task<bool> requestRemindersAccess();

    // Events overlapping the next `within` seconds that have not ended and pass
    // the filter, by start; equal starts keep the database's order.
    QList<CalendarEvent> upcomingEvents(double within) const override;
    // Incomplete reminders with a due date from a day ago to `within` seconds
    // ahead, over every list, in the database's order.
    QCoro::Task<QList<Reminder>> upcomingReminders(double within) const override;

    // Sorted by account title, then by title: plain case-sensitive comparison,
    // stable.
    QList<CalendarInfo> allCalendars() const;
    QList<CalendarInfo> allReminderLists() const;

    void setEventFilter(EventFilter filter);
    void setEnabledCalendarIDs(EnabledCalendarIDs enabledCalendarIDs);

    // The sources behind the store, for the settings.
    CalendarDatabase &database() const { return *m_database; }

private:
    QCoro::Task<bool> hasReadableSource();
    std::optional<QList<CalendarInfo>> enabledCalendars() const;

    std::unique_ptr<CalendarDatabase> m_database;
    Clock &m_clock;
    EventFilter m_eventFilter;
    EnabledCalendarIDs m_enabledCalendarIDs;
};

} // namespace quenrow
