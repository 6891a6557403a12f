#pragma once

#include "platform/calendar/CalendarEvent.h"

#include <QDateTime>
#include <QString>

#include <chrono>
#include <optional>

namespace quenrow {

// The tray's countdown to the next event ("12m • Standup") and how often it
// needs redrawing.
class CountdownText
{
public:
    static QString noUpcomingEvents();
    static QString accessDenied();

    static QString text(const std::optional<CalendarEvent> &nextEvent, const QDateTime &now);
    // 1 s in the last minute (and while the event runs), 10 s in the last five
    // minutes, 60 s otherwise and without an event.
    static std::chrono::seconds tickInterval(const std::optional<CalendarEvent> &nextEvent,
                                             const QDateTime &now);

    CountdownText() = delete;
};

} // namespace quenrow
