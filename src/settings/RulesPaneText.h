#pragma once

#include <QList>
#include <QString>
#include <QTime>

namespace quenrow {

// The texts, choices and time conversions of the Rules pane.
class RulesPaneText
{
public:
    struct Choice
    {
        qint64 minutes;
        QString label;
    };
    struct Day
    {
        int weekday; // 1 = Sunday ... 7 = Saturday
        QString label;
    };

    static const QString title;
    static const QString subtitle;
    static const QString skipHeader;
    static const QString blocklistPlaceholder;
    static const QString blocklistCaption;
    static const QString workHoursCaption;
    // Shown under "Declined by you" while no address of the user's is known:
    // iCalendar files do not say which attendee is the user.
    static const QString ownAddressesCaption;

    static const QList<Choice> &minimumDurations();
    // Sunday first, whatever the locale's first day of the week.
    static const QList<Day> &days();

    // Minutes after midnight shown as a time of day; values outside one day are
    // brought into it.
    static QTime timeFromMinutes(qint64 minutes);
    // Hour × 60 + minute.
    static qint64 minutesFromTime(const QTime &time);

    RulesPaneText() = delete;
};

} // namespace quenrow
