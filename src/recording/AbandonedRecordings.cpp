/*
 * Finds meeting records on disk that have no end, works out from their audio files how long they
 * ran, and writes that end back into each record. closeAll() scans the disk once, repairs both
 * tracks of every open record and takes the longer one as the length. Only records whose new end
 * reached the disk are returned, ready to be passed on for transcription.
 */
#include "recording/AbandonedRecordings.h"

#include "base/AtomicFile.h"
#include "base/Logging.h"
#include "base/Uuid.h"
#include "capture/WaveFile.h"
#include "meetings/MeetingStore.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace quenrow {

QUENROW_LOGGING_CATEGORY(lcRecordingRecovery, "RecordingRecovery")

namespace {

// Whole seconds are cut, not rounded, and negative values become zero: 125.7 gives "2:05" and 3600
// gives "60:00", since there is no hours part.
QString minutesAndSeconds(double seconds)
{
    const qint64 whole = qint64(std::floor(std::max(seconds, 0.0)));
    return QStringLiteral("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
}

// The length of a track after its header was brought up to date; 0 when it is
// missing or damaged, which the transcription then reports as for any stop.
double repairedSeconds(const QString &path)
{
    // exists() follows links and is false for a link whose target is gone. Such a link still goes
    // on to the repair, so a failure there is logged instead of passing as a track that was never
    // written.
    if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
        return 0.0;
    const auto repaired = WaveFile::repair(path);
    if (!repaired) {
        qCWarning(lcRecordingRecovery).noquote()
            << QStringLiteral("Could not repair %1: %2").arg(path, repaired.error().message);
        return 0.0;
    }
    return repaired->seconds();
}

} // namespace

QList<RecoveredRecording> AbandonedRecordings::closeAll(const QString &currentRecording)
{
    QList<RecoveredRecording> recovered;
    const MeetingStore::Scan scan = MeetingStore::scanDisk();
    for (const Meeting &meeting : scan.meetings) {
        if (meeting.endedAt)
            continue;
        const QString directory = scan.root + u'/' + scan.folders.value(meeting.id);
        // An empty argument must not reach the comparison, because QDir reads "" as the working
        // directory.
        if (!currentRecording.isEmpty() && QDir(directory) == QDir(currentRecording))
            continue;
        // With a mic track of 61.5 s and a system track of 60 s the end becomes the start plus 62
        // s. When both read as 0 the record ends at its own start.
        const double seconds = std::max(repairedSeconds(directory + QStringLiteral("/mic.wav")),
                                        repairedSeconds(directory + QStringLiteral("/system.wav")));
        Meeting closed = meeting;
        // Stored in whole seconds: the nearest one to the audio's end.
        closed.endedAt = meeting.startedAt.addSecs(qint64(std::llround(seconds)));
        const auto written =
            AtomicFile::write(directory + QStringLiteral("/meeting.json"), closed.encoded());
        // A record that could not be written is left out of the result, so its audio is not handed
        // on while the disk still shows it as open.
        if (!written) {
            qCWarning(lcRecordingRecovery).noquote()
                << QStringLiteral("Could not close recording %1 left open by a previous run: %2")
                       .arg(Uuid::toString(meeting.id), written.error().description());
            continue;
        }
        qCInfo(lcRecordingRecovery).noquote()
            << QStringLiteral("Recovered recording %1 left open by a previous run (%2 of audio)")
                   .arg(Uuid::toString(meeting.id), minutesAndSeconds(seconds));
        recovered.append(
            {meeting.id, meeting.startedAt, *closed.endedAt, meeting.calendarEventId, directory});
    }
    return recovered;
}

} // namespace quenrow
