#pragma once

#include "audio/AudioCaptureError.h"
#include "audio/AudioFileWriter.h"
#include "audio/CanonicalAudioTimelineWriter.h"
#include "audio/CaptureGenerationGate.h"
#include "audio/CaptureProcessingLane.h"
#include "audio/CaptureSizes.h"
#include "audio/MicCaptureSetup.h"
#include "audio/MicRecoveryLifecycle.h"
#include "audio/MicRestartGate.h"
#include "audio/MicrophoneEngine.h"
#include "audio/SCKFailureAdmission.h"
#include "audio/SCKRecoveryBudget.h"
#include "audio/SCKRuntimeFailure.h"
#include "audio/SystemAudioCaptureState.h"
#include "audio/WaveFile.h"
#include "base/CancellationToken.h"
#include "base/Clock.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QUuid>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace quenrow {

class CapturePermissions;
class MicDeviceListObserver;
class SCKCaptureGeneration;

// Which error a failed start reports, and whether the recording folder stays.
struct CaptureStartupFailurePolicy
{
    struct Resolution
    {
        AudioCaptureError error;
        bool keepDirectory = false;
    };

    // A track write failure wins over the failure that ended the start, the
    // microphone first, and keeps the folder: it may hold partial audio.
    static Resolution resolve(const AudioCaptureError &primaryError, const QUrl &micURL,
                              const std::optional<CaptureErrorSnapshot> &micWriteFailure,
                              const QUrl &systemURL,
                              const std::optional<CaptureErrorSnapshot> &systemWriteFailure);
};

// The single entry point of audio capture: one recording at a time becomes two
// aligned tracks, mic.wav and system.wav, in the recording's folder. Main
// thread only. start() and stop() throw AudioCaptureError (start also the
// FileSystemError of creating the folder).
class AudioCaptureService : public QObject
{
    Q_OBJECT

public:
    struct Options
    {
        CapturePermissions *permissions = nullptr; // the sound server's when empty
        // Time for the bounds of the system-audio set-up and stop.
        Clock *clock = &Clock::system();
        // The microphone chosen in the settings, read once per start; empty for
        // the system default. UserPreferences when not set.
        std::function<std::optional<QString>()> pinnedMicUID;
        // File calls of the track files; tests make them fail.
        WaveFileOptions micFileOptions;
        WaveFileOptions systemFileOptions;
    };

    // One committed recording. Fields 1 to 12 never change after commit.
    struct Session
    {
        QUuid id;
        QUrl directory;
        QDateTime startedAt;
        std::optional<QString> pinnedMicUID;
        std::shared_ptr<AudioFileWriter> micWriter;
        std::shared_ptr<AudioFileWriter> systemWriter;
        std::shared_ptr<CanonicalAudioTimelineWriter> micTimelineWriter;
        std::shared_ptr<CanonicalAudioTimelineWriter> systemTimelineWriter;
        std::shared_ptr<CaptureGenerationGate> micCallbackGate;
        std::shared_ptr<CaptureProcessingLane> micProcessingLane;
        std::shared_ptr<CaptureGenerationGate> systemCallbackGate;
        std::shared_ptr<MicRestartGate> micRestartGate;
        MicRecoveryLifecycle micLifecycle;
        MicCaptureSetup micSetup;
        std::shared_ptr<MicDeviceListObserver> micDeviceListObserver;
        std::optional<QCoro::Task<>> micRecoveryTask;
        std::shared_ptr<CancellationSource> micRecoveryCancellation;
        std::shared_ptr<SCKCaptureGeneration> sckCapture;
        SCKRecoveryBudget sckRecoveryBudget;
        SCKFailureAdmission sckFailureAdmission;
        std::optional<QCoro::Task<>> sckRecoveryTask;
        std::shared_ptr<CancellationSource> sckRecoveryCancellation;
        SystemAudioCaptureState systemState = SystemAudioCaptureState::healthy;
        bool isStopping = false;
    };

    using RuntimeCaptureFailureHandler =
        std::function<void(const QUuid &sessionID, const AudioCaptureError &error)>;

    explicit AudioCaptureService(QObject *parent = nullptr);
    AudioCaptureService(Options options, QObject *parent = nullptr);
    ~AudioCaptureService() override;

    QCoro::Task<> start(QUuid uuid, bool requestScreenCapturePermission);
    // Answers the recording folder.
    QCoro::Task<QUrl> stop();

    std::optional<AudioCaptureError> currentWriteFailure() const;
    std::optional<QUrl> recordingDirectory() const;
    CaptureSizes getSize() const;
    static qint64 fileSize(const QUrl &url);
    MicrophoneCaptureState microphoneCaptureState() const;
    SystemAudioCaptureState systemAudioCaptureState() const;
    float consumeMicPeak() { return MicrophoneEngine::consumeMicPeak(); }
    QUuid addMicSink(MicrophoneEngine::MicSink sink);
    void removeMicSink(const QUuid &token);

    // The recording coordinator's receiver of a durable track write failure.
    RuntimeCaptureFailureHandler onRuntimeCaptureFailure;

    // The canonical track format: s16le, 48,000 Hz, mono.
    static PcmFormat pcmFormat() { return PcmFormat::canonical(); }

    // The current recording, for the recovery paths; empty when idle.
    Session *session() { return m_session.get(); }

    // Main thread: a track file of recording `sessionID` failed to write for good.
    void handleFileWriteFailure(const QUuid &sessionID, const QUrl &url,
                                const CaptureErrorSnapshot &failure);

private:
    // Both writers' first write failure, the microphone's first.
    static std::optional<AudioCaptureError> firstWriteFailure(const AudioFileWriter &micWriter,
                                                              const AudioFileWriter &systemWriter);
    static AudioFileWriter::FirstWriteErrorHandler
    fileWriteFailureHandler(QPointer<AudioCaptureService> owner, const QUuid &sessionID);
    static void removeUnusedRecordingDirectory(const QString &directory);
    static AudioCaptureError finishFailedStart(const AudioCaptureError &primaryError,
                                               const QString &directory, AudioFileWriter &micWriter,
                                               AudioFileWriter &systemWriter);

    // Filled by microphone recovery: the engine's route changed or it stalled.
    static MicrophoneEngine::ConfigurationChanged
    micConfigurationHandler(QPointer<AudioCaptureService> owner, const QUuid &sessionID);
    // Filled by system-audio recovery: an event of the stream's monitor.
    static std::function<void(const QUuid &captureID, const SCKLifecycleEvent &event)>
    sckEventHandler(QPointer<AudioCaptureService> owner, const QUuid &sessionID);
    // Filled by the device-list watch. Hardware queue; empty when none was installed.
    static std::shared_ptr<MicDeviceListObserver>
    installMicDeviceListObserver(QPointer<AudioCaptureService> owner, const QUuid &sessionID);
    static void removeMicDeviceListObserver(const std::shared_ptr<MicDeviceListObserver> &observer);
    // Reconciles the pinned microphone with the device list, once after start.
    void handleMicDeviceListChange(const QUuid &sessionID);

    QCoro::Task<> ensureMicrophonePermission();
    QCoro::Task<> ensureScreenCapturePermission(bool requestIfNeeded);
    // Hardware queue, then stream: what a start built after the system-audio step.
    QCoro::Task<> abandonStart(std::shared_ptr<CaptureGenerationGate> micGate,
                               std::shared_ptr<CaptureGenerationGate> systemGate,
                               std::optional<MicCaptureSetup> setup,
                               std::shared_ptr<MicDeviceListObserver> observer,
                               std::shared_ptr<SCKCaptureGeneration> capture);

    Options m_options;
    CapturePermissions &m_permissions;
    bool m_startInProgress = false;
    std::unique_ptr<Session> m_session;
};

} // namespace quenrow
