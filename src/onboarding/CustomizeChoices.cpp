/*
 * Turns lead times and calendar counts into the labels shown during onboarding, and works out the
 * lead-time list to store after a pick. All of it is computed from the arguments alone.
 */
#include "onboarding/CustomizeChoices.h"

namespace quenrow {

QString CustomizeChoices::formatLead(qint64 seconds)
{
    if (seconds < 60)
        return QString::number(seconds) + QStringLiteral(" seconds");
    if (seconds < 3600) {
        // Integer division drops the remainder: 90 seconds gives "1 minute", and 5400 gives "1
        // hour" further down.
        const qint64 minutes = seconds / 60;
        return QString::number(minutes) + QStringLiteral(" minute")
            + (minutes == 1 ? QString() : QStringLiteral("s"));
    }
    const qint64 hours = seconds / 3600;
    return QString::number(hours) + QStringLiteral(" hour")
        + (hours == 1 ? QString() : QStringLiteral("s"));
}

QString CustomizeChoices::leadChoiceTitle(qint64 seconds)
{
    return formatLead(seconds) + QStringLiteral(" before the meeting");
}

// Takes the first entry as the longest, so the list must be sorted in descending order.
qint64 CustomizeChoices::shownLeadTime(const QList<qint64> &leadTimesSeconds)
{
    return leadTimesSeconds.isEmpty() ? 60 : leadTimesSeconds.first();
}

QList<qint64> CustomizeChoices::leadTimesAfterChoosing(const QList<qint64> &leadTimesSeconds,
                                                       qint64 seconds)
{
    if (leadTimesSeconds.isEmpty())
        return {seconds};
    QList<qint64> changed = leadTimesSeconds;
    // Picking 120 in {1800, 300, 60} gives {120, 300, 60}, which is out of order until normalised.
    changed.first() = seconds;
    return changed;
}

// A stored count of 0 is not the same as none: it reads "0 of N enabled".
QString CustomizeChoices::enabledLabel(std::optional<qsizetype> storedCount, qsizetype listed)
{
    if (!storedCount)
        return QStringLiteral("All ") + QString::number(listed) + QStringLiteral(" enabled");
    return QString::number(*storedCount) + QStringLiteral(" of ") + QString::number(listed)
        + QStringLiteral(" enabled");
}

} // namespace quenrow
