#pragma once

// What the recording coordinator uses of capture, transcription, the loopback API,
// the speaker tracker and the nudge panel. Those areas build on meetings/ (data
// paths, the meeting store), so the coordinator sees them only through these small
// interfaces; the application wires in adapters over the real services.

#include "base/Result.h"
#include "capture/CaptureSizes.h"
#include "capture/MicrophoneCaptureState.h"
#include "capture/PcmBuffer.h"
#include "capture/SystemAudioCaptureState.h"
#include "transcription/PartySource.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quenrow {

// A capture failure as the coordinator tells them apart, with capture's own text.
struct CaptureFailure
{
    enum class Kind {
        fileWriteFailed,
        notRecording,
        microphonePermissionDenied,
        screenCapturePermissionDenied,
        screenCapturePermissionRequiresRelaunch,
        other,
    };

    Kind kind = Kind::other;
    QString description;
    // The track file that failed to write (fileWriteFailed only).
    QString filePath;

    bool isScreenCapturePermissionError() const
    {
        return kind == Kind::screenCapturePermissionDenied
            || kind == Kind::screenCapturePermissionRequiresRelaunch;
    }
    bool operator==(const CaptureFailure &) const = default;
};

// Receives microphone buffers on capture's audio threads.
using MicSink = std::function<void(const PcmBuffer &buffer)>;

// Two-track capture. Main thread, except consumeMicPeak and the sink calls.
class RecordingCapture
{
public:
    using RuntimeFailureHandler =
        std::function<void(const QUuid &meetingId, const CaptureFailure &failure)>;

    virtual ~RecordingCapture() = default;

    // Starts mic.wav and system.wav in the meeting's own folder; nothing once recording.
    virtual QCoro::Task<std::optional<CaptureFailure>>
    start(QUuid meetingId, bool requestScreenCapturePermission) = 0;
    // Closes both tracks and answers the recording's folder.
    virtual QCoro::Task<Result<QString, CaptureFailure>> stop() = 0;

    // The first track write failure of the current recording.
    virtual std::optional<CaptureFailure> currentWriteFailure() const = 0;
    // The current recording's folder; none when idle.
    virtual std::optional<QString> recordingDirectory() const = 0;
    // Current sizes of the two track files; (0, 0) when idle.
    virtual CaptureSizes getSize() const = 0;
    virtual MicrophoneCaptureState microphoneCaptureState() const = 0;
    virtual SystemAudioCaptureState systemAudioCaptureState() const = 0;
    // The largest microphone magnitude (full scale 1.0) since the last call, then 0.
    // Any thread.
    virtual float consumeMicPeak() = 0;
    // Registers a receiver of every microphone buffer; answers its token. Any thread.
    virtual QUuid addMicSink(MicSink sink) = 0;
    // An unknown token changes nothing. Any thread.
    virtual void removeMicSink(const QUuid &token) = 0;
    // Replaces the receiver of a durable track write failure during a recording;
    // called on the main thread.
    virtual void setOnRuntimeCaptureFailure(RuntimeFailureHandler handler) = 0;
};

// Final transcription of a recording folder.
class RecordingTranscriber
{
public:
    virtual ~RecordingTranscriber() = default;

    // Transcribes mic.wav and system.wav of `directory` into its transcript.json,
    // labelling parties from `speakerTracker` (none on a retry), which must outlive
    // the call. Fails with the error's text for the user.
    virtual QCoro::Task<Result<void, QString>> transcribe(QUuid meetingId, QDateTime startedAt,
                                                          QDateTime endedAt,
                                                          std::optional<QString> calendarEventId,
                                                          QString directory,
                                                          const PartySource *speakerTracker) = 0;
};

// The loopback API server, started when a transcript is ready.
class RecordingApiServer
{
public:
    virtual ~RecordingApiServer() = default;

    // Returns at once while running; otherwise once the server bound or failed to.
    virtual QCoro::Task<> start() = 0;
    // The bound port; none while not running.
    virtual std::optional<int> port() const = 0;
};

// Transcript webhooks to the paired applications.
class RecordingWebhooks
{
public:
    virtual ~RecordingWebhooks() = default;

    // Posts one signed webhook per paired application with a URL, one after the
    // other; answers the ids of those that accepted, in delivery order. Never fails.
    virtual QCoro::Task<QList<QUuid>> notifyTranscriptFinalized(QUuid meetingId, int port) = 0;
};

// The streaming speaker tracker of one recording. Its party queries (PartySource)
// serve the final transcription and the live transcript.
class SpeakerTracking : public PartySource
{
public:
    // Called on the main thread on a confirmed change of speaker slot.
    std::function<void(std::optional<int> slot)> onSpeakerChange;
    // Called on the main thread on a confirmed change of party, while a voice is bound.
    std::function<void(std::optional<Party> party)> onPartyChange;

    // The tracker's microphone input: callable from any thread; buffers that arrive
    // before the tracker runs wait for it.
    virtual MicSink micSink() = 0;
    // Loads the diarization model, binds the enrolled voice (mono float samples)
    // as the user when given, and starts diarizing. Fails with the error's text.
    virtual QCoro::Task<Result<void, QString>>
    start(std::optional<std::vector<float>> enrollmentSamples) = 0;
    // Detaches the input and finishes the diarizer; a second call does nothing.
    virtual void stop() = 0;
    // Binding the enrolled voice failed for this recording.
    virtual bool enrollmentBindFailed() const = 0;
};

class SpeakerTrackerFactory
{
public:
    virtual ~SpeakerTrackerFactory() = default;

    // A tracker that is not running yet.
    virtual std::shared_ptr<SpeakerTracking> makeSpeakerTracker() = 0;
};

// The floating talk-time panel.
class NudgePanel
{
public:
    virtual ~NudgePanel() = default;

    // Shows the panel counting from `runStartedAt`, or moves the start of the one
    // shown. From 1 s on it closes by itself after `autoDismissAfterSeconds`.
    // `onDismiss` runs when the user dismisses it.
    virtual void show(const QDateTime &runStartedAt, qint64 autoDismissAfterSeconds,
                      std::function<void()> onDismiss) = 0;
    // Fades the panel out; nothing when none is shown.
    virtual void hide() = 0;
};

// What the coordinator asks of the installers and the voice enrollment.
struct RecordingChecks
{
    std::function<bool()> speechModelInstalled;
    std::function<bool()> diarizationModelInstalled;
    // The enrolled voice as mono float samples; none without a complete
    // enrollment or when it cannot be read.
    std::function<std::optional<std::vector<float>>()> readEnrollment;
};

} // namespace quenrow
