/*
 * Formats stored second and minute counts as row labels and builds edited copies of a lead-time
 * list. The list operations leave their argument untouched and return a new value, so an edit
 * takes effect once the caller stores the result. Their length is not checked against maximum
 * here.
 */
#include "settings/LeadTimes.h"

namespace quenrow {

QString LeadTimes::label(qint64 seconds)
{
    if (seconds <= 59)
        return QString::number(seconds) + QStringLiteral(" seconds");
    // Whole-number division drops the remainder: 90 gives "1 minute" and 150 gives "2 minutes".
    // The plural starts at 120, where the quotient reaches 2; hours work the same way from 7200.
    if (seconds < 3600)
        return QString::number(seconds / 60) + QStringLiteral(" minute")
            + (seconds < 120 ? QString() : QStringLiteral("s"));
    return QString::number(seconds / 3600) + QStringLiteral(" hour")
        + (seconds < 7200 ? QString() : QStringLiteral("s"));
}

qint64 LeadTimes::suggestedNewLeadTime(const QList<qint64> &existing)
{
    for (const qint64 candidate : {60, 300, 1800, 3600}) {
        if (!existing.contains(candidate))
            return candidate;
    }
    return 60;
}

QList<qint64> LeadTimes::replaced(const QList<qint64> &list, qsizetype index, qint64 seconds)
{
    if (index < 0 || index >= list.size())
        return list;
    QList<qint64> changed = list;
    changed[index] = seconds;
    return changed;
}

QList<qint64> LeadTimes::removed(const QList<qint64> &list, qsizetype index)
{
    if (index < 0 || index >= list.size())
        return list;
    QList<qint64> changed = list;
    changed.removeAt(index);
    return changed;
}

QList<qint64> LeadTimes::appended(const QList<qint64> &list)
{
    QList<qint64> changed = list;
    changed.append(suggestedNewLeadTime(list));
    return changed;
}

QString LeadTimes::travelPaddingLabel(qint64 minutes)
{
    if (minutes == 0)
        return QStringLiteral("None");
    return QStringLiteral("+") + QString::number(minutes) + QStringLiteral(" minutes");
}

QString LeadTimes::wrapUpLabel(qint64 minutes)
{
    return QStringLiteral("%1 min").arg(minutes);
}

} // namespace quenrow
