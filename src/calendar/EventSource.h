#pragma once

#include "platform/calendar/CalendarEvent.h"
#include "platform/calendar/Reminder.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>

namespace quenrow {

// What the scheduler reads of the calendar store.
class EventSource : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // Events overlapping the next `within` seconds that have not ended and pass
    // the skip rules, by start; equal starts keep the database's order.
    virtual QList<CalendarEvent> upcomingEvents(double within) const = 0;
    // Incomplete reminders due from a day ago to `within` seconds ahead.
    virtual QCoro::Task<QList<Reminder>> upcomingReminders(double within) const = 0;

Q_SIGNALS:
    // Something a query can see changed.
    void calendarDatabaseChanged();
};

} // namespace quenrow
