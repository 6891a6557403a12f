#pragma once

#include "platform/calendar/CalendarInfo.h"
#include "platform/calendar/CalendarSource.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace quenrow {

// The lists of the Calendars and Reminders panes: the search, the counts and the
// lead-time options, and how a calendar source's state reads.
class CalendarChoices
{
public:
    struct Option
    {
        QString label;
        qint64 seconds;
    };

    static const QList<Option> &calendarLeadOptions();
    static const QList<Option> &reminderLeadOptions();
    // The option of a stored value; none when no option has it.
    static std::optional<int> optionIndex(const QList<Option> &options, qint64 seconds);

    // The calendars whose lower-cased title, or failing that account title,
    // contains the lower-cased search, in their order; all of them for an empty
    // search (nothing is trimmed).
    static QList<CalendarInfo> filtered(const QList<CalendarInfo> &calendars,
                                        const QString &search);
    // Whether one calendar passes `query`, already lower-cased and not empty.
    static bool matches(const CalendarInfo &calendar, const QString &query);

    // The Calendars pane's count: the stored identifiers (also of calendars that
    // no longer exist), or every listed calendar when nothing is stored.
    static QString calendarCount(const std::optional<QSet<QString>> &enabled, qsizetype listed);
    // The Reminders pane's: "All N enabled" when nothing is stored.
    static QString reminderListCount(const std::optional<QSet<QString>> &enabled, qsizetype listed);

    // perCalendarLeadTime after picking `seconds` for a calendar: 0 ("Default")
    // removes its entry.
    static QMap<QString, qint64> leadTimeAfterChoosing(QMap<QString, qint64> leadTimes,
                                                       const QString &calendarID, qint64 seconds);

    // A source's line in the Sources group.
    struct SourceState
    {
        QString text;
        bool isError = false;
    };
    static SourceState sourceState(const CalendarSourceStatus &status, const QDateTime &now);
    // The title the user gave, else its calendars' own, else where it reads from.
    static QString sourceTitle(const CalendarSource &source, const QList<CalendarInfo> &calendars);
    // " me@example.com, Me@Example.org " → the two addresses, trimmed, without empties.
    static QStringList parseAddresses(const QString &text);

    CalendarChoices() = delete;
};

} // namespace quenrow
