#pragma once

#include <QString>

namespace quenrow {

// An event calendar or reminder list of one source collection.
struct CalendarInfo
{
    QString calendarIdentifier; // stable across launches
    QString title;
    QString sourceTitle; // the account or source the calendar belongs to
    QString colorName; // "#rrggbb", empty when the source names none

    bool operator==(const CalendarInfo &) const = default;
};

} // namespace quenrow
