#pragma once

#include "transcription/LiveTranscriptSource.h"

#include <functional>
#include <memory>

namespace quenrow {

class Clock;
class MeetingStore;
class RecordingCoordinator;
class TranscriberService;

// Calls `onRecording` with the meeting each time the coordinator publishes a
// recording that differs from the state before; republished equal states are
// dropped.
void onEachNewRecording(RecordingCoordinator &coordinator,
                        std::function<void(const QUuid &meetingId)> onRecording);

// The live transcript follows the coordinator: a new recording keeps only its own
// cache; a stop marks the meeting draining before capture closes and waits for
// its drain after.
void connectLiveTranscript(RecordingCoordinator &coordinator, LiveTranscriptSource &source);
// The app's one live transcript: reads the coordinator's state, shares final
// transcription's recogniser, and is connected to the coordinator as above.
std::unique_ptr<LiveTranscriptSource> makeLiveTranscript(RecordingCoordinator &coordinator,
                                                         TranscriberService &transcriber,
                                                         const MeetingStore &store, Clock &clock);
// What the live transcript reads of the coordinator.
LiveTranscriptSource::RecordingView recordingView(const RecordingCoordinator &coordinator);

} // namespace quenrow
