#pragma once

#include "base/Result.h"
#include "transcription/TranscriptSegment.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace quenrow {

// One meeting's finished transcript, stored as transcript.json in the meeting's folder.
// The file is this type's encoding; other readers (the API, webhooks, the windows) rely
// on its keys and forms.
struct MeetingTranscript
{
    static constexpr int currentFormatVersion = 2;
    static const QString engineName; // "parakeet-tdt-0.6b-v3"

    std::optional<int> formatVersion;
    QUuid meetingId;
    QDateTime startedAt;
    QDateTime endedAt;
    std::optional<QString> calendarEventId;
    QList<TranscriptSegment> segments; // start ascending, mic first on equal starts
    QString engine;

    friend bool operator==(const MeetingTranscript &, const MeetingTranscript &) = default;

    // Pretty JSON with sorted keys, "\/", whole-second UTC dates, the UUID upper-case and
    // absent members left out. Fails on a number JSON cannot hold (NaN, infinity).
    Result<QByteArray, QString> encoded() const;
    // Replaces the file atomically: an encoding failure or a failed write leaves the
    // previous file as it was.
    Result<void, QString> write(const QString &path) const;

    static Result<MeetingTranscript, QString> decode(const QByteArray &json);
};

} // namespace quenrow
