/*
 * Loads a stored meeting from disk for tests; the lookup by id just builds the folder path,
 * recordings root plus the id as text, and leaves reading and decoding to the folder version.
 */
#include "MeetingRecords.h"

#include "base/Uuid.h"
#include "platform/paths/DataFolders.h"

#include <QFile>

namespace quenrow::test {

std::optional<Meeting> meetingRecordIn(const QString &folder)
{
    QFile file(folder + QStringLiteral("/meeting.json"));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    auto decoded = Meeting::decode(file.readAll());
    if (!decoded.ok())
        return std::nullopt;
    return decoded.value();
}

std::optional<Meeting> storedMeetingRecord(const QUuid &meetingId)
{
    return meetingRecordIn(DataFolders::recordingsRoot() + QLatin1Char('/')
                           + Uuid::toString(meetingId));
}

} // namespace quenrow::test
