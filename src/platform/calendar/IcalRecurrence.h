#pragma once

#include "platform/calendar/IcalDocument.h"

#include <QDateTime>
#include <QList>

namespace quenrow {

// One occurrence of an event series.
struct IcalOccurrence
{
    QDateTime start;
    QDateTime end; // invalid when the event has no end
    bool isAllDay = false;
    const IcalItem *item = nullptr; // the master, or the override that replaces this occurrence
};

// Expands VEVENT series: RRULE, RDATE, EXDATE and RECURRENCE-ID overrides, in
// the series' own time zone. Used on the thread that owns the documents.
class IcalRecurrence
{
public:
    // The occurrences of one series that overlap [from, to), by start. `master`
    // is null for overrides whose series is missing; each then stands alone.
    static QList<IcalOccurrence> occurrences(const IcalItem *master,
                                             const QList<const IcalItem *> &overrides,
                                             const QDateTime &from, const QDateTime &to);

    // Fills the item's earliest and latest bounds.
    static void computeBounds(IcalItem &item);
};

} // namespace quenrow
