/*
 * Maps the time left before an event to a short label and to a redraw interval. Nothing is stored;
 * both follow from the event and the time passed in.
 */
#include "calendar/CountdownText.h"

namespace quenrow {

QString CountdownText::noUpcomingEvents()
{
    return QStringLiteral("No upcoming events");
}

QString CountdownText::accessDenied()
{
    // On this desktop nothing grants or refuses access: no source could be read.
    return QStringLiteral("\u26A0\uFE0E No calendar set up");
}

QString CountdownText::text(const std::optional<CalendarEvent> &nextEvent, const QDateTime &now)
{
    if (!nextEvent)
        return noUpcomingEvents();
    // A missing title and one of only spaces both read "Event".
    QString title = nextEvent->title.value_or(QString());
    if (title.trimmed().isEmpty())
        title = QStringLiteral("Event");
    // Whole seconds, truncated toward zero: 59.9 s reads 59.
    const qint64 s = now.msecsTo(nextEvent->startDate) / 1000;
    const QString separator = QStringLiteral(" \u2022 ");
    // Half a second before the start truncates to 0 and already reads "Now".
    if (s <= 0)
        return QStringLiteral("Now: ") + title;
    if (s < 60)
        return QString::number(s) + u's' + separator + title;
    if (s < 3600)
        return QString::number(s / 60) + u'm' + separator + title;
    if (s < 86400) {
        // 5430 s gives 1 hour and 1830 s over, "1h 30m"; 3630 s leaves only 30 s over, so just
        // "1h".
        const qint64 hours = s / 3600;
        const qint64 remainder = s - hours * 3600;
        if (remainder < 60)
            return QString::number(hours) + u'h' + separator + title;
        return QString::number(hours) + QStringLiteral("h ") + QString::number(remainder / 60)
            + u'm' + separator + title;
    }
    return title;
}

std::chrono::seconds CountdownText::tickInterval(const std::optional<CalendarEvent> &nextEvent,
                                                 const QDateTime &now)
{
    using namespace std::chrono_literals;
    if (!nextEvent)
        return 60s;
    // Negative once the event has started, which also falls under the first limit.
    const qint64 untilStartMs = now.msecsTo(nextEvent->startDate);
    if (untilStartMs < 60'000)
        return 1s;
    if (untilStartMs < 300'000)
        return 10s;
    return 60s;
}

} // namespace quenrow
