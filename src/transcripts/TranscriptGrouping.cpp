#include "transcripts/TranscriptGrouping.h"

#include <QHash>

namespace quenrow {

QList<MeetingGroup> TranscriptGrouping::group(const QList<Meeting> &meetings, const QDateTime &now,
                                              const QLocale &locale)
{
    const QDate todayDate = now.toLocalTime().date();
    const QDate yesterdayDate = todayDate.addDays(-1);
    const QString dayFormat = QStringLiteral("dddd, MMM d");

    MeetingGroup todayGroup {today, {}};
    MeetingGroup yesterdayGroup {yesterday, {}};
    QList<MeetingGroup> days;
    QHash<QString, qsizetype> dayIndex;
    // Meetings come sorted, so runs of one day are the rule: the day's group is
    // looked up once per run, not once per meeting.
    QDate runDate;
    qsizetype runIndex = -1;

    for (const Meeting &meeting : meetings) {
        const QDate date = meeting.startedAt.toLocalTime().date();
        if (date == todayDate) {
            todayGroup.meetings.append(meeting);
            continue;
        }
        if (date == yesterdayDate) {
            yesterdayGroup.meetings.append(meeting);
            continue;
        }
        if (runIndex < 0 || date != runDate) {
            const QString key = locale.toString(date, dayFormat);
            auto found = dayIndex.constFind(key);
            if (found == dayIndex.constEnd()) {
                found = dayIndex.insert(key, days.size());
                days.append(MeetingGroup {key, {}});
            }
            runDate = date;
            runIndex = *found;
        }
        days[runIndex].meetings.append(meeting);
    }

    QList<MeetingGroup> groups;
    groups.reserve(days.size() + 2);
    if (!todayGroup.meetings.isEmpty())
        groups.append(std::move(todayGroup));
    if (!yesterdayGroup.meetings.isEmpty())
        groups.append(std::move(yesterdayGroup));
    for (MeetingGroup &day : days)
        groups.append(std::move(day));
    return groups;
}

} // namespace quenrow
