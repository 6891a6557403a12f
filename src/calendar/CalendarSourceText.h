#pragma once

#include "platform/calendar/CalendarSource.h"

#include <QString>

namespace quenrow {

// How a calendar source and its failures read where the user adds or manages them.
class CalendarSourceText
{
public:
    // The error's description, with what went wrong in particular when known:
    // "The calendar server answered with an error: not found on the server (HTTP 404)."
    static QString errorText(CalendarSourceError error, const QString &detail = {});
    // Where the source reads from: the path, or the address without its user
    // information, query and fragment, which often carry a private token.
    static QString displayLocation(const CalendarSource &source);

    CalendarSourceText() = delete;
};

} // namespace quenrow
