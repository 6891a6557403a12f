#pragma once

#include "base/CancellationToken.h"
#include "base/Clock.h"
#include "base/Result.h"
#include "capture/BoundedCaptureOperationOutcome.h"
#include "capture/CanonicalAudioTimelineWriter.h"
#include "capture/CaptureErrorSnapshot.h"
#include "capture/CaptureGenerationGate.h"
#include "capture/PcmBuffer.h"
#include "capture/SystemAudioRuntimeFailure.h"
#include "platform/audio/PulseRecordStream.h"

#include <QCoroTask>
#include <QUuid>

#include <chrono>
#include <functional>
#include <memory>

namespace quenrow {

class SystemAudioGeneration;
struct SoundServerError;

// What a system-audio generation is built for.
struct SystemAudioCaptureArguments
{
    QUuid sessionID;
    CaptureGenerationGate::Generation gateGeneration = 0;
    std::shared_ptr<const CaptureGenerationGate> callbackGate;
    std::shared_ptr<CanonicalAudioTimelineWriter> timelineWriter;
    PcmFormat targetFormat = PcmFormat::canonical();
    // Called from any thread with the generation's ID and each event of its monitor.
    std::function<void(const QUuid &captureID, const SystemAudioLifecycleEvent &event)>
        eventHandler;
    // Time for the bounds and the monitor's watchdog.
    Clock *clock = &Clock::system();
    // Waits for a sound server that is not there (yet): tries to connect again
    // every connectionRetryInterval until cancelled, instead of failing at once.
    bool retryConnection = false;
};

// A build that failed after the generation existed: dispose of `capture`.
struct SystemAudioCaptureSetupError
{
    std::shared_ptr<SystemAudioGeneration> capture;
    CaptureErrorSnapshot underlying;
};

// The system-audio track's stream: what the computer plays, recorded from the
// monitor of the sound server's default output. Each operation runs on the main
// thread and suspends while the sound server works; none blocks it.
namespace SystemAudioCapture {

inline constexpr double startTimeout = 10.0;
inline constexpr double stopTimeout = 5.0;
inline constexpr std::chrono::milliseconds connectionRetryInterval {500};

// A generation with its output attached and its stream not yet started. No
// default output, or one without a monitor, fails with noAudioContentAvailable
// before any stream exists.
QCoro::Task<Result<std::shared_ptr<SystemAudioGeneration>, SystemAudioCaptureSetupError>>
makeSystemAudioCapture(SystemAudioCaptureArguments arguments, CancellationToken cancellation = {});
// Builds and starts a generation; whatever fails is disposed of before the
// error comes back.
QCoro::Task<Result<std::shared_ptr<SystemAudioGeneration>, CaptureErrorSnapshot>>
makeAndStartSystemAudioCapture(SystemAudioCaptureArguments arguments,
                               CancellationToken cancellation = {});

// Connects the stream, bounded by 10 s; a start that answers later is undone.
QCoro::Task<BoundedCaptureOperationOutcome>
startSystemAudio(std::shared_ptr<SystemAudioGeneration> capture,
                 CancellationToken cancellation = {}, Clock &clock = Clock::system());
// Disconnects the stream and its connection, bounded by 5 s.
QCoro::Task<BoundedCaptureOperationOutcome>
stopSystemAudio(std::shared_ptr<SystemAudioGeneration> capture, Clock &clock = Clock::system());
// Ends the monitor's reports, detaches the output, drains the audio queue and
// stops the stream; never fails.
QCoro::Task<> disposeSystemAudioCapture(std::shared_ptr<SystemAudioGeneration> capture,
                                        Clock &clock = Clock::system());
void removeSystemAudioOutputs(SystemAudioGeneration &capture);
// Every buffer already handed to the audio queue has been processed after it.
QCoro::Task<> drainSystemAudioQueue(std::shared_ptr<SystemAudioGeneration> capture);

// The stream's error as the monitor classifies it: killed in a mixer and
// refused access get their own codes, anything else keeps the server's number.
CaptureErrorSnapshot stopError(const SoundServerError &error);
CaptureErrorSnapshot terminationError();
// The format buffers arrive in: only the one asked for counts as known.
std::optional<PcmFormat> deliveredFormat(const std::optional<PulseRecordStream::Format> &format);

} // namespace SystemAudioCapture

} // namespace quenrow
