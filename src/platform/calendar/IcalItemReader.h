#pragma once

#include "platform/calendar/CalendarEvent.h"
#include "platform/calendar/CalendarInfo.h"
#include "platform/calendar/IcalRecurrence.h"
#include "platform/calendar/Reminder.h"

#include <QSet>

#include <optional>

namespace quenrow {

// Reads the fields of VEVENT occurrences and VTODOs into our value types.
class IcalItemReader
{
public:
    // `ownAddresses` are normalised (see normalizedAddress).
    static CalendarEvent event(const IcalOccurrence &occurrence, const CalendarInfo &calendar,
                               const QSet<QString> &ownAddresses);
    // Cancelled to-dos give nothing.
    static std::optional<Reminder> reminder(const IcalItem &item, const CalendarInfo &list);

    // The moment a reminder is due: its time in its zone, local time when it
    // has no zone, local midnight when it has no time.
    static QDateTime dueDate(const DueDateComponents &components);

    // "MAILTO:Ann@Example.com " -> "ann@example.com"
    static QString normalizedAddress(QStringView address);

    static QString itemIdentifier(const CalendarInfo &calendar, const IcalItem &item);
};

} // namespace quenrow
