#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QTime>
#include <QTimeZone>

namespace quenrow {

// Dates and times as the windows, the menu and default titles show them.
class DateTimeText
{
public:
    // "9:05am", "12:00pm": always this shape, whatever the locale's AM/PM texts.
    static QString clockTime(const QTime &time);
    // The locale's medium date and short time styles as ICU writes them, the ones the
    // desktop's own clocks use (en_US "Dec 13, 2025, 9:05 AM" with a narrow no-break
    // space before AM). The C locale reads as en_US.
    static QString mediumDateShortTime(const QDateTime &dateTime, const QLocale &locale = QLocale(),
                                       const QTimeZone &zone = QTimeZone::systemTimeZone());

    DateTimeText() = delete;
};

} // namespace quenrow
