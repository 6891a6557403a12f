#pragma once

#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <QUuid>

#include <optional>
#include <type_traits>
#include <variant>

namespace quenrow {

// Which recovery a failed recording allows.
enum class RecordingFailureKind {
    // The tracks were captured; the transcription failed and may be retried.
    transcriptionRetryable,
    // Capture itself failed (a track write, or closing capture); no retry.
    captureIncomplete,
};

// Everything the menu and a retry need of a failed recording.
struct TranscriptionFailureContext
{
    QUuid meetingId;
    // The meeting's folder: revealed in the file manager and reused by a retry.
    QString directory;
    QDateTime startedAt;
    QDateTime endedAt;
    std::optional<QString> calendarEventId;
    QString message;
    RecordingFailureKind kind = RecordingFailureKind::transcriptionRetryable;

    bool operator==(const TranscriptionFailureContext &) const = default;
};

// The coordinator's own error: transcription returned but left no transcript.json.
enum class TranscriptFinalizationError { missingPersistedTranscript };

QString description(TranscriptFinalizationError error);

// Where the recording coordinator stands. Equality compares every field, so a
// new meeting, a new time or another failure message is a change, and publishing
// an equal value is not.
class RecordingState
{
public:
    struct Recording
    {
        QDateTime startedAt;
        QUuid meetingId;
        bool operator==(const Recording &) const = default;
    };
    struct Transcribing
    {
        QUuid meetingId;
        // When transcription began, not when the recording did.
        QDateTime startedAt;
        bool operator==(const Transcribing &) const = default;
    };
    struct Finished
    {
        QUuid meetingId;
        QDateTime at;
        bool operator==(const Finished &) const = default;
    };
    struct TranscriptionFailed
    {
        TranscriptionFailureContext context;
        bool operator==(const TranscriptionFailed &) const = default;
    };
    struct Idle
    {
        bool operator==(const Idle &) const = default;
    };
    struct Armed
    {
        bool operator==(const Armed &) const = default;
    };

    using Value = std::variant<Recording, Transcribing, Finished, TranscriptionFailed, Idle, Armed>;

    RecordingState()
        : m_value(Idle {})
    { }
    template<typename Case>
    requires std::is_constructible_v<Value, Case> RecordingState(Case value)
        : m_value(std::move(value))
    { }

    static RecordingState recording(const QDateTime &startedAt, const QUuid &meetingId)
    {
        return Recording {startedAt, meetingId};
    }
    static RecordingState transcribing(const QUuid &meetingId, const QDateTime &startedAt)
    {
        return Transcribing {meetingId, startedAt};
    }
    static RecordingState finished(const QUuid &meetingId, const QDateTime &at)
    {
        return Finished {meetingId, at};
    }
    static RecordingState transcriptionFailed(const TranscriptionFailureContext &context)
    {
        return TranscriptionFailed {context};
    }
    static RecordingState idle() { return Idle {}; }
    static RecordingState armed() { return Armed {}; }

    const Value &value() const { return m_value; }

    // The payload when the state is of that case, else nothing.
    template<typename Case>
    const Case *as() const
    {
        return std::get_if<Case>(&m_value);
    }
    template<typename Case>
    bool is() const
    {
        return std::holds_alternative<Case>(m_value);
    }

    // Readable for the console, e.g.
    // "recording(startedAt: 2025-03-04T09:00:00Z, meetingId: <UUID>)".
    QString describe() const;

    bool operator==(const RecordingState &) const = default;

private:
    Value m_value;
};

QString describe(RecordingFailureKind kind);

} // namespace quenrow

Q_DECLARE_METATYPE(quenrow::RecordingState)
