/*
 * Puts the capture service behind the RecordingCapture interface. start and stop await the
 * service's task and turn a thrown AudioCaptureError into a returned CaptureFailure,
 * currentWriteFailure converts an error the service holds, and the runtime handler gets its errors
 * through the same conversion, failure(). The remaining calls pass through to the service, so the
 * adapter keeps no capture state of its own.
 */
#include "app/AudioCaptureAdapter.h"

#include "base/FileSystemError.h"
#include "capture/AudioCaptureService.h"

namespace quenrow {

CaptureFailure AudioCaptureAdapter::failure(const AudioCaptureError &error)
{
    using Kind = AudioCaptureError::Kind;
    CaptureFailure failure;
    failure.description = error.description();
    switch (error.kind()) {
    case Kind::fileWriteFailed:
        failure.kind = CaptureFailure::Kind::fileWriteFailed;
        // The one kind that carries a path; for the others filePath keeps its default.
        failure.filePath = error.filePath();
        break;
    case Kind::notRecording:
        failure.kind = CaptureFailure::Kind::notRecording;
        break;
    case Kind::microphonePermissionDenied:
        failure.kind = CaptureFailure::Kind::microphonePermissionDenied;
        break;
    case Kind::screenCapturePermissionDenied:
        failure.kind = CaptureFailure::Kind::screenCapturePermissionDenied;
        break;
    case Kind::screenCapturePermissionRequiresRelaunch:
        failure.kind = CaptureFailure::Kind::screenCapturePermissionRequiresRelaunch;
        break;
    // Kinds without a case of their own become other; the description set above still goes along.
    default:
        failure.kind = CaptureFailure::Kind::other;
        break;
    }
    return failure;
}

QCoro::Task<std::optional<CaptureFailure>>
AudioCaptureAdapter::start(QUuid meetingId, bool requestScreenCapturePermission)
{
    try {
        auto starting = m_capture.start(meetingId, requestScreenCapturePermission);
        co_await std::move(starting);
    } catch (const AudioCaptureError &error) {
        co_return failure(error);
    } catch (const FileSystemError &error) {
        // Reported as other, with the description kept and the path left empty.
        co_return CaptureFailure {CaptureFailure::Kind::other, error.description(), {}};
    }
    // No value means the start succeeded, the reverse of stop, where the value is the result.
    co_return std::nullopt;
}

QCoro::Task<Result<QString, CaptureFailure>> AudioCaptureAdapter::stop()
{
    try {
        auto stopping = m_capture.stop();
        const QUrl directory = co_await std::move(stopping);
        co_return directory.toLocalFile();
    } catch (const AudioCaptureError &error) {
        co_return Failure {failure(error)};
    }
}

std::optional<CaptureFailure> AudioCaptureAdapter::currentWriteFailure() const
{
    if (const std::optional<AudioCaptureError> error = m_capture.currentWriteFailure())
        return failure(*error);
    return std::nullopt;
}

std::optional<QString> AudioCaptureAdapter::recordingDirectory() const
{
    if (const std::optional<QUrl> directory = m_capture.recordingDirectory())
        return directory->toLocalFile();
    return std::nullopt;
}

CaptureSizes AudioCaptureAdapter::getSize() const
{
    return m_capture.getSize();
}

MicrophoneCaptureState AudioCaptureAdapter::microphoneCaptureState() const
{
    return m_capture.microphoneCaptureState();
}

SystemAudioCaptureState AudioCaptureAdapter::systemAudioCaptureState() const
{
    return m_capture.systemAudioCaptureState();
}

float AudioCaptureAdapter::consumeMicPeak()
{
    return m_capture.consumeMicPeak();
}

QUuid AudioCaptureAdapter::addMicSink(MicSink sink)
{
    return m_capture.addMicSink(std::move(sink));
}

void AudioCaptureAdapter::removeMicSink(const QUuid &token)
{
    m_capture.removeMicSink(token);
}

void AudioCaptureAdapter::setOnRuntimeCaptureFailure(RuntimeFailureHandler handler)
{
    // An empty handler clears the service's callback. Wrapped in the lambda below it would look
    // set, and calling it would throw std::bad_function_call.
    if (!handler) {
        m_capture.onRuntimeCaptureFailure = {};
        return;
    }
    m_capture.onRuntimeCaptureFailure =
        [handler = std::move(handler)](const QUuid &meetingId, const AudioCaptureError &error) {
            // failure() is static and the handler is moved in, so the callback doesn't use this
            // adapter.
            handler(meetingId, failure(error));
        };
}

} // namespace quenrow
