/*
 * Holds the fixed texts and choice lists of the pane and converts between minutes after midnight
 * and QTime. Each list is built on the first call and returned by reference afterwards, so callers
 * share one copy.
 */
#include "settings/RulesPaneText.h"

namespace quenrow {

const QString RulesPaneText::title = QStringLiteral("Rules");
const QString RulesPaneText::subtitle =
    QStringLiteral("Skip alerts for events you don't actually need to be alerted about.");
const QString RulesPaneText::skipHeader = QStringLiteral("Skip events that are…");
const QString RulesPaneText::blocklistPlaceholder = QStringLiteral("OOO, Lunch, Focus, Hold");
const QString RulesPaneText::blocklistCaption = QStringLiteral(
    "Comma-separated phrases. If an event title contains any of them, no alert fires.");
const QString RulesPaneText::workHoursCaption =
    QStringLiteral("Outside this window, alerts are silenced. Useful if your calendar leaks "
                   "personal events into the workday or vice versa.");
const QString RulesPaneText::ownAddressesCaption = QStringLiteral(
    "Add your e-mail addresses in Calendars so Quenrow knows which attendee is you.");

const QList<RulesPaneText::Choice> &RulesPaneText::minimumDurations()
{
    static const QList<Choice> choices = [] {
        QList<Choice> list {{0, QStringLiteral("No minimum")}};
        for (const qint64 minutes : {5, 10, 15, 30})
            list.append({minutes, QString::number(minutes) + QStringLiteral(" minutes")});
        return list;
    }();
    return choices;
}

const QList<RulesPaneText::Day> &RulesPaneText::days()
{
    static const QList<Day> days {
        {1, QStringLiteral("Sun")}, {2, QStringLiteral("Mon")}, {3, QStringLiteral("Tue")},
        {4, QStringLiteral("Wed")}, {5, QStringLiteral("Thu")}, {6, QStringLiteral("Fri")},
        {7, QStringLiteral("Sat")},
    };
    return days;
}

QTime RulesPaneText::timeFromMinutes(qint64 minutes)
{
    constexpr qint64 day = 24 * 60;
    // The C++ remainder keeps the dividend's sign, so a day is added and the sum reduced again:
    // -30 becomes 1410, which is 23:30, and 1440 becomes 0.
    const qint64 inDay = ((minutes % day) + day) % day;
    return QTime(int(inDay / 60), int(inDay % 60));
}

qint64 RulesPaneText::minutesFromTime(const QTime &time)
{
    // Seconds are dropped. An invalid QTime reports -1 for both hour and minute, which would come
    // out as -61 without the test.
    return time.isValid() ? qint64(time.hour()) * 60 + time.minute() : 0;
}

} // namespace quenrow
