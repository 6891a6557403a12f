#pragma once

#include "base/Result.h"
#include "transcription/MeetingTranscript.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QUuid>

namespace quenrow {

class FileReveal;

// A meeting's transcript.json as the Transcripts window reads and reveals it. Neither
// creates a folder: a meeting deleted while shown must not come back as an empty one.
class TranscriptFile
{
public:
    static QString path(const QUuid &meetingId);
    // The decoded file; the error says why it could not be read. Nothing is logged
    // and nothing is written.
    static Result<MeetingTranscript, QString> load(const QUuid &meetingId);
    // The file in the file manager when it exists, else the meeting's folder, else the
    // recordings folder. A failure goes to the console as "Reveal failed: ...".
    static QCoro::Task<> reveal(FileReveal &fileReveal, QUuid meetingId);

    static inline const QString fileName = QStringLiteral("transcript.json");

    TranscriptFile() = delete;
};

} // namespace quenrow
