/*
 * Declares the adapter that lets the recording side request a final transcription through its own
 * interface, with the service only forward-declared here.
 */
#pragma once

#include "recording/RecordingServices.h"

namespace quenrow {

class TranscriberService;

// The recording coordinator's view of final transcription.
class TranscriberAdapter : public RecordingTranscriber
{
public:
    explicit TranscriberAdapter(TranscriberService &transcriber)
        : m_transcriber(transcriber)
    { }

    QCoro::Task<Result<void, QString>> transcribe(QUuid meetingId, QDateTime startedAt,
                                                  QDateTime endedAt,
                                                  std::optional<QString> calendarEventId,
                                                  QString directory,
                                                  const PartySource *speakerTracker) override;

private:
    // Held by reference, not owned: the service must outlive this adapter and any transcription
    // still running.
    TranscriberService &m_transcriber;
};

} // namespace quenrow
