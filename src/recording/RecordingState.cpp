/*
 * Turns recording states, failure kinds and the finalization error into text. A state is described
 * by visiting the variant it holds; a failed one goes on through describeContext, which quotes its
 * free text and adds the name of its failure kind. Nothing here changes a state or keeps one of
 * its own.
 */
#include "recording/RecordingState.h"

#include "base/Iso8601.h"
#include "base/Uuid.h"

namespace quenrow {

namespace {

QString quoted(const QString &text)
{
    QString escaped = text;
    // Backslashes are doubled before quotes are escaped; the other way round, the backslash put
    // before a quote would itself be doubled. So a"b becomes "a\"b".
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    escaped.replace(QLatin1Char('"'), QLatin1String("\\\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

QString describeContext(const TranscriptionFailureContext &context)
{
    // One arg call fills all seven places in a single pass, so a "%1" inside the message or
    // directory stays as text. A missing calendar id prints as a bare nil, distinct from the
    // quoted "nil" of a real id.
    return QStringLiteral("meetingId: %1, directory: %2, startedAt: %3, endedAt: %4, "
                          "calendarEventId: %5, message: %6, kind: %7")
        .arg(Uuid::toString(context.meetingId), quoted(context.directory),
             Iso8601::format(context.startedAt), Iso8601::format(context.endedAt),
             context.calendarEventId ? quoted(*context.calendarEventId) : QStringLiteral("nil"),
             quoted(context.message), describe(context.kind));
}

} // namespace

QString description(TranscriptFinalizationError error)
{
    switch (error) {
    case TranscriptFinalizationError::missingPersistedTranscript:
        return QStringLiteral("Transcription completed without writing transcript.json.");
    }
    return {};
}

QString describe(RecordingFailureKind kind)
{
    switch (kind) {
    case RecordingFailureKind::transcriptionRetryable:
        return QStringLiteral("transcriptionRetryable");
    case RecordingFailureKind::captureIncomplete:
        return QStringLiteral("captureIncomplete");
    }
    // Reached only by a value outside the enumerators, which gives a null string.
    return {};
}

QString RecordingState::describe() const
{
    // std::visit needs an overload for every alternative, so a case added to Value without one
    // here does not compile.
    struct Describer
    {
        QString operator()(const Recording &state) const
        {
            return QStringLiteral("recording(startedAt: %1, meetingId: %2)")
                .arg(Iso8601::format(state.startedAt), Uuid::toString(state.meetingId));
        }
        QString operator()(const Transcribing &state) const
        {
            return QStringLiteral("transcribing(meetingId: %1, startedAt: %2)")
                .arg(Uuid::toString(state.meetingId), Iso8601::format(state.startedAt));
        }
        QString operator()(const Finished &state) const
        {
            return QStringLiteral("finished(meetingId: %1, at: %2)")
                .arg(Uuid::toString(state.meetingId), Iso8601::format(state.at));
        }
        QString operator()(const TranscriptionFailed &state) const
        {
            return QStringLiteral("transcriptionFailed(%1)").arg(describeContext(state.context));
        }
        QString operator()(const Idle &) const { return QStringLiteral("idle"); }
        QString operator()(const Armed &) const { return QStringLiteral("armed"); }
    };
    return std::visit(Describer {}, m_value);
}

} // namespace quenrow
