/*
 * Groups the items of a calendar's documents into series by UID, expands them within a time window
 * and turns the results into events and incomplete reminders. The constructor sorts the items
 * once; the lists it fills point into the documents, which `m_documents` keeps alive. Event
 * queries go through occurrences(), which refills a cached window when the one asked for does not
 * fit inside it. Const queries therefore write to shared state and have to stay on one thread.
 */
#include "platform/calendar/IcalCollection.h"

#include "base/Logging.h"
#include "platform/calendar/IcalItemReader.h"
#include "platform/calendar/IcalRecurrence.h"

#include <QHash>

namespace quenrow {

QUENROW_LOGGING_CATEGORY(lcCalendarExpansion, "CalendarDatabase")

IcalCollection::IcalCollection(const CalendarInfo &info,
                               QList<std::shared_ptr<const IcalDocument>> documents)
    : m_info(info)
    , m_documents(std::move(documents))
{
    // Only the items' plain fields are read here, never their components: the
    // documents may be shared with a collection the main thread is querying.
    QHash<QString, qsizetype> seriesByUid;
    for (const auto &document : std::as_const(m_documents)) {
        m_holdsEvents = m_holdsEvents || document->holdsEvents();
        m_holdsTodos = m_holdsTodos || document->holdsTodos();
        for (const IcalItem &item : document->items()) {
            // To-dos are not grouped by UID: an override of a repeating to-do stays an entry of
            // its own.
            if (item.type == IcalItem::Type::todo) {
                m_todos.append(&item);
                continue;
            }
            const auto found = seriesByUid.constFind(item.uid);
            if (item.isOverride) {
                if (found != seriesByUid.constEnd()) {
                    m_series[*found].overrides.append(&item);
                } else {
                    // An override can come before its master, or without one, so it opens a series
                    // whose master is filled in if it turns up later. The index is the size before
                    // the append: with 3 series so far, the UID maps to 3.
                    seriesByUid.insert(item.uid, m_series.size());
                    m_series.append(Series {nullptr, {&item}});
                }
                continue;
            }
            if (found != seriesByUid.constEnd() && !m_series[*found].master) {
                m_series[*found].master = &item;
                continue;
            }
            // A second master with a UID already taken stands as its own series.
            if (found == seriesByUid.constEnd())
                seriesByUid.insert(item.uid, m_series.size());
            // With a second master the hash keeps pointing at the first series, so later overrides
            // of that UID join the first.
            m_series.append(Series {&item, {}});
        }
    }
}

void IcalCollection::appendEvents(const QDateTime &from, const QDateTime &to,
                                  const QSet<QString> &ownAddresses, IcalExpansionBudget &budget,
                                  QSet<QByteArray> &busySeries, QList<CalendarEvent> &events) const
{
    for (const IcalOccurrence &occurrence : occurrences(from, to, budget, busySeries)) {
        const QDateTime end = occurrence.end.isValid() ? occurrence.end : occurrence.start;
        // The cached window is wider than the one asked for, so each occurrence is tested again. A
        // meeting from 9:00 to 10:00 is outside a window that begins at 10:00.
        if (occurrence.start < to && end > from)
            events.append(IcalItemReader::event(occurrence, m_info, ownAddresses));
    }
}

const QList<IcalOccurrence> &IcalCollection::occurrences(const QDateTime &from, const QDateTime &to,
                                                         IcalExpansionBudget &budget,
                                                         QSet<QByteArray> &busySeries) const
{
    // Nothing is expanded on a hit, so neither `budget` nor `busySeries` changes, and a series
    // postponed at the last refill stays out until the next one.
    if (m_expanded.from.isValid() && m_expanded.from <= from && to <= m_expanded.to)
        return m_expanded.occurrences;
    // A query from the 5th to the 6th fills the 4th to the 13th, so one-day queries over the next
    // days are hits.
    m_expanded.from = from.addDays(-1);
    m_expanded.to = std::max(to, from.addDays(7)).addDays(1);
    m_expanded.occurrences.clear();
    int postponed = 0;
    for (const Series &series : m_series) {
        // Requiring a master here also guards busyKey() below, which reads it.
        const bool recurs = series.master
            && icalcomponent_get_first_property(series.master->component, ICAL_RRULE_PROPERTY);
        // A busy series keeps the overrides it has, which stand alone.
        const bool known = recurs && !busySeries.isEmpty() && busySeries.contains(busyKey(series));
        IcalExpansion expansion =
            IcalRecurrence::occurrences(known ? nullptr : series.master, series.overrides,
                                        m_expanded.from, m_expanded.to, budget);
        if (expansion.skipped == IcalExpansion::Skipped::tooBusy) {
            busySeries.insert(busyKey(series));
            const char *summary = icalcomponent_get_summary(series.master->component);
            qCWarning(lcCalendarExpansion).noquote().nospace()
                << "Skipped the repeating event \"" << QString::fromUtf8(summary ? summary : "")
                << "\" (" << series.master->uid << ") of the calendar \"" << m_info.title
                << "\": it repeats too often to be a meeting";
        } else if (expansion.skipped == IcalExpansion::Skipped::budgetSpent) {
            // Not added to `busySeries`, so the next refill tries the series again.
            ++postponed;
        }
        m_expanded.occurrences += std::move(expansion.occurrences);
    }
    if (postponed > 0)
        qCWarning(lcCalendarExpansion).noquote().nospace()
            << "Skipped " << postponed << " repeating events of the calendar \"" << m_info.title
            << "\" for now: the calendar holds too many busy series to expand at once";
    return m_expanded.occurrences;
}

QByteArray IcalCollection::busyKey(const Series &series) const
{
    QByteArray key = m_info.calendarIdentifier.toUtf8() + '\n' + series.master->uid.toUtf8();
    for (const icalproperty_kind kind : {ICAL_DTSTART_PROPERTY, ICAL_RRULE_PROPERTY}) {
        // libical keeps the iteration position in the component itself, so this loop must not run
        // inside another over the same master's properties.
        for (icalproperty *property =
                 icalcomponent_get_first_property(series.master->component, kind);
             property; property = icalcomponent_get_next_property(series.master->component, kind)) {
            // The _r variant hands over a buffer the caller has to free, which can happen once the
            // append has copied it.
            char *text = icalproperty_as_ical_string_r(property);
            key += '\n';
            key += text;
            icalmemory_free_buffer(text);
        }
    }
    return key;
}

void IcalCollection::appendIncompleteReminders(const QDateTime &from, const QDateTime &to,
                                               QList<Reminder> &reminders) const
{
    for (const IcalItem *todo : m_todos) {
        std::optional<Reminder> reminder = IcalItemReader::reminder(*todo, m_info);
        if (!reminder || reminder->isCompleted || !reminder->dueDateComponents)
            continue;
        // Both ends count here: a to-do due exactly at `to` is returned, whereas an event starting
        // at `to` is not.
        const QDateTime due = IcalItemReader::dueDate(*reminder->dueDateComponents);
        if (due.isValid() && due >= from && due <= to)
            reminders.append(std::move(*reminder));
    }
}

} // namespace quenrow
