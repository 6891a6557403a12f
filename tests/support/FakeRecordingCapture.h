#pragma once

#include "recording/RecordingServices.h"

#include <QHash>
#include <QObject>
#include <QStringList>

#include <atomic>
#include <mutex>

namespace quenrow::test {

// Capture without a sound server. start() makes the meeting's real folder (so tests
// can put track files there); stop() answers it, or `stopFailure`. Calls are
// appended to `calls` when set ("capture.start", "capture.stop").
class FakeRecordingCapture : public QObject, public RecordingCapture
{
    Q_OBJECT

public:
    QCoro::Task<std::optional<CaptureFailure>> start(QUuid meetingId,
                                                     bool requestScreenCapturePermission) override;
    QCoro::Task<Result<QString, CaptureFailure>> stop() override;

    std::optional<CaptureFailure> currentWriteFailure() const override { return writeFailure; }
    std::optional<QString> recordingDirectory() const override { return directory; }
    CaptureSizes getSize() const override;
    MicrophoneCaptureState microphoneCaptureState() const override
    {
        return directory ? microphoneState : MicrophoneCaptureState::healthy;
    }
    SystemAudioCaptureState systemAudioCaptureState() const override
    {
        return directory ? systemState : SystemAudioCaptureState::healthy;
    }
    float consumeMicPeak() override { return peak.exchange(0.0f); }
    QUuid addMicSink(MicSink sink) override;
    void removeMicSink(const QUuid &token) override;
    void setOnRuntimeCaptureFailure(RuntimeFailureHandler handler) override
    {
        ++handlerInstalls;
        runtimeFailureHandler = std::move(handler);
    }

    // Hands a buffer to every registered sink, as the microphone tap does.
    void deliver(const PcmBuffer &buffer);
    int sinkCount() const;
    // Lets a held stop() go on.
    void releaseStop() { Q_EMIT stopReleased(); }
    // Lets a held start() go on.
    void releaseStart() { Q_EMIT startReleased(); }

    QStringList *calls = nullptr;
    std::optional<QString> directory;
    std::optional<QUuid> meetingId;
    std::optional<CaptureFailure> startFailure;
    std::optional<CaptureFailure> stopFailure;
    std::optional<CaptureFailure> writeFailure;
    // stop() waits for releaseStop() before it closes.
    bool holdStop = false;
    // start() waits for releaseStart() (`startsHeld` counts the waits).
    bool holdStart = false;
    int startsHeld = 0;
    // A successful start() finds its mic.wav unwritable, as a full disk would.
    bool failMicWriteOnStart = false;
    int startCalls = 0;
    std::optional<bool> lastScreenCapturePermission;
    // Replaces the sizes of the track files on disk when set.
    std::optional<CaptureSizes> sizes;
    MicrophoneCaptureState microphoneState = MicrophoneCaptureState::healthy;
    SystemAudioCaptureState systemState = SystemAudioCaptureState::healthy;
    std::atomic<float> peak {0.0f};
    RuntimeFailureHandler runtimeFailureHandler;
    int handlerInstalls = 0;
    int stopCalls = 0;

Q_SIGNALS:
    void stopReleased();
    void startReleased();

private:
    mutable std::mutex m_sinksLock;
    QHash<QUuid, MicSink> m_sinks;
};

} // namespace quenrow::test
