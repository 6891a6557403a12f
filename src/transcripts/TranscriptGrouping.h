#pragma once

#include "meetings/Meeting.h"

#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QString>

namespace quenrow {

// The meetings of one day of the Transcripts window's sidebar.
struct MeetingGroup
{
    QString groupName; // "Today", "Yesterday" or the day as "dddd, MMM d"
    QList<Meeting> meetings; // in the store's order

    friend bool operator==(const MeetingGroup &, const MeetingGroup &) = default;
};

// Groups the meetings by the local day they started on.
class TranscriptGrouping
{
public:
    // "Today" and "Yesterday" first when they have meetings, then one group per day
    // text in the order the texts first appear in `meetings`. A day is keyed by its
    // text alone: the same weekday and date of another year share the group.
    static QList<MeetingGroup> group(const QList<Meeting> &meetings, const QDateTime &now,
                                     const QLocale &locale = QLocale());

    static inline const QString today = QStringLiteral("Today");
    static inline const QString yesterday = QStringLiteral("Yesterday");

    TranscriptGrouping() = delete;
};

} // namespace quenrow
