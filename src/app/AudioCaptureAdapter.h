/*
 * Declares the adapter that lets recording code use AudioCaptureService through RecordingCapture,
 * receiving failures as CaptureFailure values. The service and its error type are only
 * forward-declared, so this header itself includes neither definition.
 */
#pragma once

#include "recording/RecordingServices.h"

namespace quenrow {

class AudioCaptureError;
class AudioCaptureService;

// The recording coordinator's view of audio capture: errors become values.
class AudioCaptureAdapter : public RecordingCapture
{
public:
    explicit AudioCaptureAdapter(AudioCaptureService &capture)
        : m_capture(capture)
    { }

    QCoro::Task<std::optional<CaptureFailure>> start(QUuid meetingId,
                                                     bool requestScreenCapturePermission) override;
    QCoro::Task<Result<QString, CaptureFailure>> stop() override;
    std::optional<CaptureFailure> currentWriteFailure() const override;
    std::optional<QString> recordingDirectory() const override;
    CaptureSizes getSize() const override;
    MicrophoneCaptureState microphoneCaptureState() const override;
    SystemAudioCaptureState systemAudioCaptureState() const override;
    float consumeMicPeak() override;
    QUuid addMicSink(MicSink sink) override;
    void removeMicSink(const QUuid &token) override;
    void setOnRuntimeCaptureFailure(RuntimeFailureHandler handler) override;

    // Needs no adapter object, so a callback can use it without holding one.
    static CaptureFailure failure(const AudioCaptureError &error);

private:
    // Not owned; the service must outlive the adapter.
    AudioCaptureService &m_capture;
};

} // namespace quenrow
