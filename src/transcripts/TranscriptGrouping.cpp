#include "transcripts/TranscriptGrouping.h"

#include <QHash>
#include <QTimeZone>

#include <limits>

namespace quenrow {

namespace {

// The local date of an instant. Converting each date to local time costs
// microseconds; the zone's offset holds between two transitions, so it is looked
// up again only when an instant leaves the span it was valid for.
class LocalDays
{
public:
    QDate dateOf(const QDateTime &instant)
    {
        if (!m_zone.isValid() || !instant.isValid())
            return instant.toLocalTime().date();
        const qint64 msecs = instant.toMSecsSinceEpoch();
        if (msecs < m_validFrom || msecs >= m_validUntil)
            lookUp(instant);
        const qint64 local = msecs + m_offsetMsecs;
        constexpr qint64 day = 86'400'000;
        const qint64 days = local >= 0 ? local / day : -((-local + day - 1) / day);
        return epoch.addDays(days);
    }

private:
    void lookUp(const QDateTime &instant)
    {
        m_offsetMsecs = qint64(m_zone.offsetFromUtc(instant)) * 1000;
        const QTimeZone::OffsetData previous = m_zone.previousTransition(instant.addMSecs(1));
        const QTimeZone::OffsetData next = m_zone.nextTransition(instant);
        m_validFrom = previous.atUtc.isValid() ? previous.atUtc.toMSecsSinceEpoch()
                                               : std::numeric_limits<qint64>::min();
        m_validUntil = next.atUtc.isValid() ? next.atUtc.toMSecsSinceEpoch()
                                            : std::numeric_limits<qint64>::max();
    }

    static inline const QDate epoch {1970, 1, 1};
    const QTimeZone m_zone = QTimeZone::systemTimeZone();
    qint64 m_offsetMsecs = 0;
    qint64 m_validFrom = 1;
    qint64 m_validUntil = 0;
};

} // namespace

QList<MeetingGroup> TranscriptGrouping::group(const QList<Meeting> &meetings, const QDateTime &now,
                                              const QLocale &locale)
{
    LocalDays days;
    const QDate todayDate = days.dateOf(now);
    const QDate yesterdayDate = todayDate.addDays(-1);
    const QString dayFormat = QStringLiteral("dddd, MMM d");

    MeetingGroup todayGroup {today, {}};
    MeetingGroup yesterdayGroup {yesterday, {}};
    QList<MeetingGroup> dayGroups;
    QHash<QString, qsizetype> dayIndex;
    // Meetings come sorted, so runs of one day are the rule: the day's group is
    // looked up once per run, not once per meeting.
    QDate runDate;
    qsizetype runIndex = -1;

    for (const Meeting &meeting : meetings) {
        const QDate date = days.dateOf(meeting.startedAt);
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
                found = dayIndex.insert(key, dayGroups.size());
                dayGroups.append(MeetingGroup {key, {}});
            }
            runDate = date;
            runIndex = *found;
        }
        dayGroups[runIndex].meetings.append(meeting);
    }

    QList<MeetingGroup> groups;
    groups.reserve(dayGroups.size() + 2);
    if (!todayGroup.meetings.isEmpty())
        groups.append(std::move(todayGroup));
    if (!yesterdayGroup.meetings.isEmpty())
        groups.append(std::move(yesterdayGroup));
    for (MeetingGroup &day : dayGroups)
        groups.append(std::move(day));
    return groups;
}

} // namespace quenrow
