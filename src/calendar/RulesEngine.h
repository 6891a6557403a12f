#pragma once

#include "calendar/SkipRuleSettings.h"
#include "platform/calendar/CalendarEvent.h"

namespace quenrow {

// Decides whether a calendar event may produce alerts at all. Keeps no state:
// the caller passes the current settings on every call.
class RulesEngine
{
public:
    // True lets the event through, false skips it.
    static bool shouldFire(const CalendarEvent &event, const SkipRuleSettings &settings = {});

    static bool isDeclinedByUser(const CalendarEvent &event);
    // The blocklist's terms: split at commas, trimmed, lower-cased, blanks dropped.
    static QStringList blocklistTerms(const QString &titleBlocklist);

    RulesEngine() = delete;
};

} // namespace quenrow
