#pragma once

#include "base/Clock.h"
#include "base/Result.h"
#include "base/SerialQueue.h"
#include "capture/CanonicalAudioTimelineWriter.h"
#include "capture/CaptureGenerationGate.h"
#include "capture/CaptureProcessingLane.h"
#include "capture/MicCaptureSetup.h"
#include "capture/MicEngineHandle.h"
#include "capture/MicRouteAttempt.h"
#include "capture/MicStartError.h"
#include "capture/PcmBuffer.h"

#include <QString>
#include <QUuid>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <span>

namespace quenrow {

// The microphone half of a recording. For one route intent it opens a fresh
// sound-server connection and record stream, verifies the device, hands every
// buffer to the microphone timeline writer on the recording's processing lane,
// and waits up to a second for the first committed buffer. Around that it owns
// the process-wide hardware queue on which every microphone is built and
// disposed, the microphone level peak and the registry of microphone sinks.
class MicrophoneEngine
{
public:
    // Called with the engine's identity when its route changed or it stalled;
    // from any thread.
    using ConfigurationChanged = std::function<void(MicEngineHandle::Identity engine)>;
    // Receives exactly the frames appended to the microphone track, silence
    // included, in track order; on the processing lane, so it must return quickly.
    using MicSink = std::function<void(const PcmBuffer &buffer)>;

    MicrophoneEngine() = delete;

    // On the hardware queue, blocking it for up to about a second. Returns a
    // setup whose stream runs and has committed at least one buffer, or fails
    // after undoing everything it did. `clock` drives the setup's watchdog.
    static Result<MicCaptureSetup, MicStartError>
    buildAndStartMic(const MicRouteAttempt &intent, const PcmFormat &targetFormat,
                     std::shared_ptr<CanonicalAudioTimelineWriter> timelineWriter,
                     std::shared_ptr<CaptureGenerationGate> callbackGate,
                     std::shared_ptr<CaptureProcessingLane> processingLane,
                     CaptureGenerationGate::Generation generation,
                     ConfigurationChanged configurationChanged, Clock &clock = Clock::system());
    // Refreshes what the stream records from. Answers why a pinned attempt does
    // not run on the device asked for; an unpinned one always passes.
    static std::optional<MicRouteError> readAndValidateMicDevice(MicEngineHandle &handle);
    // Hardware queue: closes the stream and the connection.
    static void cleanupMicEngine(MicEngineHandle &handle);
    // Hardware queue: tears a committed path down.
    static void disposeMicCapture(const MicCaptureSetup &setup);

    static SerialQueue &micHardwareQueue();
    // Runs `body` on the hardware queue and resumes the calling task with its result.
    template<typename F>
    static auto performMicHardware(F body)
    {
        return micHardwareQueue().run(std::move(body));
    }
    static QCoro::Task<> performMicHardwareNoThrow(std::function<void()> body);

    // Main thread, after a route is committed.
    static void logMicDeviceDiagnostics(const MicEngineHandle &handle, const QString &phase,
                                        const QString &outcome);

    // The largest magnitude of channel 0, in 0...1; a sample that is not a
    // number never raises it.
    static float peakAmplitude(const PcmBuffer &buffer);
    static float peakAmplitude(std::span<const qint16> interleaved, int channelCount);
    static float peakAmplitude(std::span<const float> interleaved, int channelCount);

    // From any thread, a sink included. Once removeMicSink returns, the sink is
    // not running (unless it removed itself) and is never called again.
    static QUuid addMicSink(MicSink sink);
    static void removeMicSink(const QUuid &token);
    // The highest committed microphone level since the last call; resets it.
    static float consumeMicPeak();
    // Raises the peak and hands the buffer to every sink. The microphone
    // timeline calls it for each buffer it appends, on the processing lane.
    static void fanOut(const PcmBuffer &buffer);
};

} // namespace quenrow
