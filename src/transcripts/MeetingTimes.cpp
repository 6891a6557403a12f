/*
 * Formats a meeting's start and length for the sidebar and the header. Both length methods start
 * from durationSeconds(), which gives nothing for a missing or invalid time, but only the
 * sidebar's raises a short or negative span to 1 minute.
 */
#include "transcripts/MeetingTimes.h"

#include "base/DateTimeText.h"

#include <algorithm>
#include <limits>

namespace quenrow {

namespace {

// Seconds between start and end; negative when the clock went back meanwhile.
std::optional<qint64> durationSeconds(const Meeting &meeting)
{
    if (!meeting.endedAt || !meeting.endedAt->isValid() || !meeting.startedAt.isValid())
        return std::nullopt;
    // Milliseconds truncated toward zero, as the whole seconds of the span.
    return meeting.startedAt.msecsTo(*meeting.endedAt) / 1000;
}

} // namespace

QString MeetingTimes::timeString(const Meeting &meeting)
{
    return DateTimeText::clockTime(meeting.startedAt.toLocalTime().time());
}

std::optional<int> MeetingTimes::durationMinutes(const Meeting &meeting)
{
    const auto seconds = durationSeconds(meeting);
    if (!seconds)
        return std::nullopt;
    const qint64 minutes = *seconds / 60;
    // Everything under 2 gives 1, negative spans included: 59 s is 0 minutes and becomes 1, while
    // 125 s stays 2. The upper cap keeps the narrowing to int from overflowing.
    return minutes < 2 ? 1 : int(std::min<qint64>(minutes, std::numeric_limits<int>::max()));
}

QString MeetingTimes::sidebarLine(const Meeting &meeting)
{
    const auto minutes = durationMinutes(meeting);
    if (!minutes)
        return timeString(meeting);
    return timeString(meeting) + QStringLiteral(" \u00B7 %1 min").arg(*minutes);
}

QString MeetingTimes::startedString(const Meeting &meeting, const QLocale &locale,
                                    const QTimeZone &zone)
{
    return DateTimeText::mediumDateShortTime(meeting.startedAt, locale, zone);
}

std::optional<QString> MeetingTimes::durationString(const Meeting &meeting)
{
    const auto seconds = durationSeconds(meeting);
    if (!seconds)
        return std::nullopt;
    // 119 s reads "1 min" and 59 s reads "0 min", where the sidebar would say 1.
    return QStringLiteral("%1 min").arg(*seconds / 60);
}

} // namespace quenrow
