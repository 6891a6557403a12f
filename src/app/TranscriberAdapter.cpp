/*
 * Forwards a final transcription request to the transcriber service and awaits it, reducing the
 * outcome to plain success or the error's description, so the recording side needs no knowledge of
 * the service's own result or error types.
 */
#include "app/TranscriberAdapter.h"

#include "transcription/TranscriberService.h"

namespace quenrow {

QCoro::Task<Result<void, QString>>
TranscriberAdapter::transcribe(QUuid meetingId, QDateTime startedAt, QDateTime endedAt,
                               std::optional<QString> calendarEventId, QString directory,
                               const PartySource *speakerTracker)
{
    auto transcribing = m_transcriber.transcribe(meetingId, startedAt, endedAt, calendarEventId,
                                                 directory, speakerTracker);
    const auto transcribed = co_await std::move(transcribing);
    if (!transcribed.ok())
        co_return Failure {transcribed.error().description()};
    co_return Success {};
}

} // namespace quenrow
