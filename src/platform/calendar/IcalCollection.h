#pragma once

#include "platform/calendar/CalendarEvent.h"
#include "platform/calendar/CalendarInfo.h"
#include "platform/calendar/IcalDocument.h"
#include "platform/calendar/Reminder.h"

#include <QList>
#include <QSet>

#include <memory>

namespace quenrow {

// One calendar or reminder list: an iCalendar file, a vdir collection or a feed.
// Built by a loader thread from its documents, then queried on the main thread.
class IcalCollection
{
public:
    IcalCollection(const CalendarInfo &info, QList<std::shared_ptr<const IcalDocument>> documents);

    const CalendarInfo &info() const { return m_info; }
    const QList<std::shared_ptr<const IcalDocument>> &documents() const { return m_documents; }

    // A collection of to-dos only is a reminder list; any other, an empty one
    // too, is an event calendar.
    bool isEventCalendar() const { return !m_series.isEmpty() || m_todos.isEmpty(); }
    bool isReminderList() const { return !m_todos.isEmpty(); }

    // Occurrences overlapping [from, to), series by series in document order,
    // each series' occurrences by start.
    void appendEvents(const QDateTime &from, const QDateTime &to, const QSet<QString> &ownAddresses,
                      QList<CalendarEvent> &events) const;
    // Incomplete to-dos due within [from, to], in document order.
    void appendIncompleteReminders(const QDateTime &from, const QDateTime &to,
                                   QList<Reminder> &reminders) const;

private:
    struct Series
    {
        const IcalItem *master = nullptr;
        QList<const IcalItem *> overrides;
    };

    CalendarInfo m_info;
    QList<std::shared_ptr<const IcalDocument>> m_documents;
    QList<Series> m_series;
    QList<const IcalItem *> m_todos;
};

} // namespace quenrow
