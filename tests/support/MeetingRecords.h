#pragma once

#include "meetings/Meeting.h"

#include <QString>
#include <QUuid>

#include <optional>

namespace quenrow::test {

// The meeting.json in a recording's folder, decoded; none when missing or unreadable.
std::optional<Meeting> meetingRecordIn(const QString &folder);
// The same for a meeting under the recordings root.
std::optional<Meeting> storedMeetingRecord(const QUuid &meetingId);

} // namespace quenrow::test
