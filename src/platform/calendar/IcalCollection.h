#pragma once

#include "platform/calendar/CalendarEvent.h"
#include "platform/calendar/CalendarInfo.h"
#include "platform/calendar/IcalDocument.h"
#include "platform/calendar/IcalRecurrence.h"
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
    bool isEventCalendar() const { return m_holdsEvents || !m_holdsTodos; }
    bool isReminderList() const { return m_holdsTodos; }

    // Occurrences overlapping [from, to), series by series in document order,
    // each series' occurrences by start. A series that repeats too often is
    // left out with one log line and added to `busySeries`, which the caller
    // keeps across queries and reloads so it is not expanded or logged again.
    // Main thread only.
    void appendEvents(const QDateTime &from, const QDateTime &to, const QSet<QString> &ownAddresses,
                      IcalExpansionBudget &budget, QSet<QByteArray> &busySeries,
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

    const QList<IcalOccurrence> &occurrences(const QDateTime &from, const QDateTime &to,
                                             IcalExpansionBudget &budget,
                                             QSet<QByteArray> &busySeries) const;
    // Changes when the series' calendar, start or rules change.
    QByteArray busyKey(const Series &series) const;

    CalendarInfo m_info;
    QList<std::shared_ptr<const IcalDocument>> m_documents;
    QList<Series> m_series;
    QList<const IcalItem *> m_todos;
    bool m_holdsEvents = false;
    bool m_holdsTodos = false;

    // Expanding a series is costly (libical sets up a calendar for every rule),
    // and the scheduler asks for nearly the same day at every refresh: the
    // occurrences of a week around the last query are kept. Used by the main
    // thread only; loader threads never read it.
    struct Expanded
    {
        QDateTime from;
        QDateTime to;
        QList<IcalOccurrence> occurrences;
    };
    mutable Expanded m_expanded;
};

} // namespace quenrow
