#pragma once

#include "meetings/Meeting.h"

#include <QLocale>
#include <QString>
#include <QTimeZone>

#include <optional>

namespace quenrow {

// When a meeting started and how long it ran, as the Transcripts window shows it.
class MeetingTimes
{
public:
    // Sidebar: the local start as "9:05am".
    static QString timeString(const Meeting &meeting);
    // Sidebar: whole minutes, truncated, at least 1; none while the meeting has no end.
    static std::optional<int> durationMinutes(const Meeting &meeting);
    // Sidebar: "9:05am · 1 min", or the time alone without an end.
    static QString sidebarLine(const Meeting &meeting);

    // Header: the start in the locale's medium date and short time styles.
    static QString startedString(const Meeting &meeting, const QLocale &locale = QLocale(),
                                 const QTimeZone &zone = QTimeZone::systemTimeZone());
    // Header: whole minutes, truncated, with no lower bound ("0 min"); none without an end.
    static std::optional<QString> durationString(const Meeting &meeting);

    MeetingTimes() = delete;
};

} // namespace quenrow
