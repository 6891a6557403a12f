#pragma once

#include "base/CancellationToken.h"
#include "base/Clock.h"
#include "capture/AudioCaptureError.h"
#include "capture/AudioFileWriter.h"
#include "capture/CanonicalAudioTimelineWriter.h"
#include "capture/CaptureGenerationGate.h"
#include "capture/CaptureProcessingLane.h"
#include "capture/CaptureSizes.h"
#include "capture/MicCaptureSetup.h"
#include "capture/MicDeviceListObserver.h"
#include "capture/MicRecoveryLifecycle.h"
#include "capture/MicReplacementCommitPolicy.h"
#include "capture/MicRestartGate.h"
#include "capture/MicrophoneEngine.h"
#include "capture/SystemAudioCaptureState.h"
#include "capture/SystemAudioFailureAdmission.h"
#include "capture/SystemAudioRecoveryBudget.h"
#include "capture/SystemAudioRuntimeFailure.h"
#include "capture/WaveFile.h"

#include <QDateTime>
#include <QList>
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
class SystemAudioGeneration;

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
        // The waits before the passes of a microphone recovery, in seconds.
        QList<double> micRecoveryDelays = defaultMicRecoveryDelays();
        // Time for those waits; `clock` when empty.
        Clock *micRecoveryClock = nullptr;
        // Whether a microphone UID is on the device list now. Asks the sound
        // server on the hardware queue when not set.
        std::function<QCoro::Task<bool>(QString uid)> pinnedMicAvailable;
        // Sets up a recording's device-list watch on the hardware queue; the
        // sound server's when not set.
        MicDeviceListObserver::Installer micDeviceListObserverInstaller;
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
        std::shared_ptr<SystemAudioGeneration> systemAudioCapture;
        SystemAudioRecoveryBudget systemAudioRecoveryBudget;
        SystemAudioFailureAdmission systemAudioFailureAdmission;
        std::optional<QCoro::Task<>> systemAudioRecoveryTask;
        std::shared_ptr<CancellationSource> systemAudioRecoveryCancellation;
        SystemAudioCaptureState systemState = SystemAudioCaptureState::healthy;
        bool isStopping = false;
    };

    using RuntimeCaptureFailureHandler =
        std::function<void(const QUuid &sessionID, const AudioCaptureError &error)>;

    // 0, 0.5, 1, 2, 4, 8 and 16 s: about half a minute in all.
    static QList<double> defaultMicRecoveryDelays() { return {0, 0.5, 1, 2, 4, 8, 16}; }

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
    // Main thread: the committed microphone engine's route changed, or it stalled.
    void handleMicConfigurationChange(const QUuid &sessionID,
                                      MicEngineHandle::Identity notifiedEngineIdentity);
    // Main thread: the recording devices changed; brings the microphone back to
    // the pinned device, off a vanished one, or out of `degraded`.
    QCoro::Task<> handleMicDeviceListChange(QUuid sessionID);
    // Main thread: an event of a system-audio stream generation.
    void handleSystemAudioEvent(const QUuid &sessionID, const QUuid &captureID,
                                const SystemAudioLifecycleEvent &event);

private:
    // The first steps of stopping and of destruction alike: no callback or restart
    // gets through any more, and waiting recoveries are cancelled.
    static void beginStopping(Session &session);
    // Both writers' first write failure, the microphone's first.
    static std::optional<AudioCaptureError> firstWriteFailure(const AudioFileWriter &micWriter,
                                                              const AudioFileWriter &systemWriter);
    static AudioFileWriter::FirstWriteErrorHandler
    fileWriteFailureHandler(QPointer<AudioCaptureService> owner, const QUuid &sessionID);
    static void removeUnusedRecordingDirectory(const QString &directory);
    static AudioCaptureError finishFailedStart(const AudioCaptureError &primaryError,
                                               const QString &directory, AudioFileWriter &micWriter,
                                               AudioFileWriter &systemWriter);

    // Each returns a closure callable from any thread that holds the service
    // weakly and hands its report to the main thread, one task per call.
    static MicrophoneEngine::ConfigurationChanged
    micConfigurationHandler(QPointer<AudioCaptureService> owner, const QUuid &sessionID);
    static std::function<void()> micDeviceListHandler(QPointer<AudioCaptureService> owner,
                                                      const QUuid &sessionID);
    static std::function<void(const QUuid &captureID, const SystemAudioLifecycleEvent &event)>
    systemAudioEventHandler(QPointer<AudioCaptureService> owner, const QUuid &sessionID);
    // Hardware queue; empty when no watch could be set up.
    static std::shared_ptr<MicDeviceListObserver>
    installMicDeviceListObserver(std::function<void()> changed,
                                 const MicDeviceListObserver::Installer &installer);
    static void removeMicDeviceListObserver(const std::shared_ptr<MicDeviceListObserver> &observer);

    // Admits one microphone recovery at a time; a request meanwhile is dropped.
    void scheduleMicRecovery(const std::shared_ptr<Session> &session, const QString &reason);
    QCoro::Task<> recoverMicrophone(std::weak_ptr<Session> recording,
                                    CancellationToken cancellation);
    // No suspension: the decision and the swap are one step on the main thread.
    MicReplacementCommitAction commitMicReplacement(const MicCaptureSetup &setup,
                                                    CaptureGenerationGate::Generation generation,
                                                    Session &session,
                                                    const CancellationToken &cancellation);
    // The recording's one fresh system-audio stream after a failure that may pass.
    QCoro::Task<> recoverSystemAudio(std::weak_ptr<Session> recording,
                                     CancellationToken cancellation);
    bool isCurrent(const std::shared_ptr<Session> &session) const
    {
        return session && session == m_session;
    }

    QCoro::Task<> ensureMicrophonePermission();
    QCoro::Task<> ensureScreenCapturePermission(bool requestIfNeeded);
    // Hardware queue, then stream: what a start built after the system-audio step.
    QCoro::Task<> abandonStart(std::shared_ptr<CaptureGenerationGate> micGate,
                               std::shared_ptr<CaptureGenerationGate> systemGate,
                               std::optional<MicCaptureSetup> setup,
                               std::shared_ptr<MicDeviceListObserver> observer,
                               std::shared_ptr<SystemAudioGeneration> capture);

    Options m_options;
    CapturePermissions &m_permissions;
    bool m_startInProgress = false;
    std::shared_ptr<Session> m_session;
};

} // namespace quenrow
