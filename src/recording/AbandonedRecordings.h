#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace quenrow {

// A recording a previous run left open, closed on disk and waiting for its transcript.
struct RecoveredRecording
{
    QUuid meetingId;
    QDateTime startedAt;
    QDateTime endedAt;
    std::optional<QString> calendarEventId;
    QString directory;

    bool operator==(const RecoveredRecording &) const = default;
};

// Closes the recordings of a process that died mid-recording (a crash, a kill, a
// power cut), so none stays open for ever. Only one instance runs per user, so at
// launch every record with a start and no end belongs to a process that is gone.
class AbandonedRecordings
{
public:
    AbandonedRecordings() = delete;

    // Runs before the meeting store is first read, so nothing lists a recording that
    // ends later. For each record without an end: patches both track headers to the
    // whole frames on disk, stamps the end as the start plus the longer track's
    // length, and saves the record. `currentRecording` is a folder to leave alone.
    static QList<RecoveredRecording> closeAll(const QString &currentRecording = {});
};

} // namespace quenrow
