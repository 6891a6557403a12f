/*
 * Records the microphone and the system audio into two WAV files and owns the one running session.
 * start() asks for permissions, opens both files, starts the system stream and then the
 * microphone, and sets m_session only after a last round of checks; a failure before that undoes
 * the hardware, then the files. stop() runs in the opposite spirit: it shuts the gates, ends
 * recoveries, drains queued audio, closes the files and only then stops the system stream. Write
 * failures reach the session through a queued call that carries the recording's id.
 */
#include "audio/AudioCaptureService.h"

#include "audio/BoundedAsyncCaptureAttempt.h"
#include "audio/CaptureOperationError.h"
#include "audio/MicCallbackMonitor.h"
#include "audio/SCKCaptureGeneration.h"
#include "audio/SCKLifecycleMonitor.h"
#include "audio/SystemAudioCapture.h"
#include "base/Logging.h"
#include "base/MonotonicTime.h"
#include "meetings/SandboxContainer.h"
#include "platform/audio/CapturePermissions.h"
#include "preferences/UserPreferences.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTimer>

namespace quenrow {

QUENROW_LOGGING_CATEGORY(lcAudioCapture, "AudioCapture")

namespace {

QString uuidText(const QUuid &uuid)
{
    return uuid.toString(QUuid::WithoutBraces).toUpper();
}

} // namespace

// Chooses which error a failed start reports and whether its folder stays. A write failure
// outranks the error that ended the start, and the microphone's outranks the system's. For
// example, if the system stream fails and closing mic.wav also reports a failure, the result is
// fileWriteFailed for mic.wav with the folder kept. Without any write failure the primary error is
// returned and the folder may go.
CaptureStartupFailurePolicy::Resolution
CaptureStartupFailurePolicy::resolve(const AudioCaptureError &primaryError, const QUrl &micURL,
                                     const std::optional<CaptureErrorSnapshot> &micWriteFailure,
                                     const QUrl &systemURL,
                                     const std::optional<CaptureErrorSnapshot> &systemWriteFailure)
{
    if (micWriteFailure)
        return {AudioCaptureError::fileWriteFailed(micURL.toLocalFile(), *micWriteFailure), true};
    if (systemWriteFailure)
        return {AudioCaptureError::fileWriteFailed(systemURL.toLocalFile(), *systemWriteFailure),
                true};
    // The primary error can itself be a write failure found by the commit checks, so it keeps the
    // folder even if neither close reported one.
    if (primaryError.kind() == AudioCaptureError::Kind::fileWriteFailed)
        return {primaryError, true};
    return {primaryError, false};
}

AudioCaptureService::AudioCaptureService(QObject *parent)
    : AudioCaptureService(Options {}, parent)
{ }

AudioCaptureService::AudioCaptureService(Options options, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_permissions(m_options.permissions ? *m_options.permissions : CapturePermissions::system())
{ }

AudioCaptureService::~AudioCaptureService() = default;

// Starts a recording or throws, leaving m_session unset on every failure. Up to the commit all
// state lives in locals of this coroutine, so each failure path has to release what exists by
// then: abandonStart for the hardware, then finishFailedStart for the files and the folder.
QCoro::Task<> AudioCaptureService::start(QUuid uuid, bool requestScreenCapturePermission)
{
    // m_session is set only at the commit, so the flag is what rejects a second start during the
    // awaits in between. The guard below clears it on return and on a throw alike.
    if (m_session || m_startInProgress)
        throw AudioCaptureError::alreadyRecording();
    m_startInProgress = true;
    const auto clearStartInProgress = qScopeGuard([this] { m_startInProgress = false; });

    // Permissions come before any file is created, so a refusal leaves nothing to clean up.
    co_await ensureMicrophonePermission();
    co_await ensureScreenCapturePermission(requestScreenCapturePermission);

    const QString directory = SandboxContainer::recordingsDirectory(uuid);
    // Always buildable here: the format is a plain value.
    const PcmFormat format = pcmFormat();

    // Until the commit there is no session, and handleFileWriteFailure ignores what this handler
    // delivers; failures during the start are picked up by asking the writers in the commit checks
    // and by closing them.
    const auto onWriteFailure = fileWriteFailureHandler(this, uuid);
    const QString micPath = QDir(directory).filePath(QStringLiteral("mic.wav"));
    auto micCreated = AudioFileWriter::create(QUrl::fromLocalFile(micPath), format, onWriteFailure,
                                              m_options.micFileOptions);
    if (!micCreated) {
        // The folder is still empty: nothing of the recording is lost with it.
        removeUnusedRecordingDirectory(directory);
        throw AudioCaptureError::fileWriteFailed(micPath, micCreated.error());
    }
    const std::shared_ptr<AudioFileWriter> micWriter = micCreated.value();
    const QString systemPath = QDir(directory).filePath(QStringLiteral("system.wav"));
    auto systemCreated = AudioFileWriter::create(QUrl::fromLocalFile(systemPath), format,
                                                 onWriteFailure, m_options.systemFileOptions);
    if (!systemCreated) {
        // The microphone's writer is already open here and has to be closed before its folder is
        // removed.
        micWriter->close();
        removeUnusedRecordingDirectory(directory);
        throw AudioCaptureError::fileWriteFailed(systemPath, systemCreated.error());
    }
    const std::shared_ptr<AudioFileWriter> systemWriter = systemCreated.value();

    const QDateTime startedAt = QDateTime::currentDateTimeUtc();
    // Read once and given to both timeline writers; two separate readings would give the files
    // different starting points.
    const double epoch = monotonicSeconds();
    const auto micTimelineWriter =
        std::make_shared<CanonicalAudioTimelineWriter>(micWriter, format, epoch);
    const auto systemTimelineWriter =
        std::make_shared<CanonicalAudioTimelineWriter>(systemWriter, format, epoch);

    const auto micCallbackGate = std::make_shared<CaptureGenerationGate>();
    const auto micProcessingLane = std::make_shared<CaptureProcessingLane>();
    const auto systemCallbackGate = std::make_shared<CaptureGenerationGate>();
    const auto micRestartGate = std::make_shared<MicRestartGate>();

    // System audio first.
    Clock &clock = *m_options.clock;
    const SCKCaptureArguments arguments {uuid,
                                         *systemCallbackGate->beginGeneration(),
                                         systemCallbackGate,
                                         systemTimelineWriter,
                                         format,
                                         sckEventHandler(this, uuid),
                                         &clock};
    using Capture = std::shared_ptr<SCKCaptureGeneration>;
    // The attempt is bounded by startTimeout. If the stream comes up after the attempt has been
    // given up, disposeLate receives it and shuts it down, so it does not run on without an owner.
    // The disposal uses the clock by reference, so the clock in the options has to outlive it.
    BoundedAsyncCaptureAttempt::Operation<Capture> operation =
        [arguments](CancellationToken cancellation) {
            return SystemAudioCapture::makeAndStartSCKCapture(arguments, cancellation);
        };
    BoundedAsyncCaptureAttempt::DisposeLateSuccess<Capture> disposeLate = [&clock](Capture late) {
        return SystemAudioCapture::disposeSCKCapture(std::move(late), clock);
    };
    auto attempt = BoundedAsyncCaptureAttempt::run<Capture>(
        SystemAudioCapture::startTimeout, std::move(operation), std::move(disposeLate), {}, clock);
    const BoundedAsyncCaptureAttemptOutcome<Capture> outcome = co_await std::move(attempt);
    using OutcomeKind = BoundedAsyncCaptureAttemptOutcome<Capture>::Kind;
    // There is no capture to dispose of on this path, and the microphone has not been tried;
    // shutting the system gate and closing the files is enough.
    if (outcome.kind != OutcomeKind::completed) {
        systemCallbackGate->beginStopping();
        throw finishFailedStart(AudioCaptureError::sckStreamFailed(
                                    captureOperationError(outcome, QStringLiteral("setup/start"))),
                                directory, *micWriter, *systemWriter);
    }
    const Capture capture = *outcome.value;
    // The stream can start successfully and still have failed by now, so its monitor is asked
    // before any work goes into the microphone.
    if (const auto failure = capture->monitor->terminalFailure()) {
        auto abandoning = abandonStart(micCallbackGate, systemCallbackGate, {}, {}, capture);
        co_await std::move(abandoning);
        throw finishFailedStart(AudioCaptureError::sckStreamFailed(failure->snapshot()), directory,
                                *micWriter, *systemWriter);
    }

    // Then the microphone: the pinned one, or the default input in its place.
    const std::optional<QString> pinnedMicUID = m_options.pinnedMicUID
        ? m_options.pinnedMicUID()
        : UserPreferences::shared().micDeviceUID();
    const bool isPinned = pinnedMicUID && !pinnedMicUID->isEmpty();
    const auto configurationChanged = micConfigurationHandler(this, uuid);
    Clock *const clockPointer = &clock;
    // Makes one try at a route, on the microphone hardware lane. Each try begins its own gate
    // generation, whose number is later used to tell whether the setup is still current. The inner
    // lambda copies the shared pointers, so the writer, gate and lane stay alive while the
    // hardware work runs.
    const auto attemptMic = [=](MicRouteAttempt intent) {
        const CaptureGenerationGate::Generation generation =
            micCallbackGate->beginGeneration().value_or(0);
        return MicrophoneEngine::performMicHardware([=] {
            return MicrophoneEngine::buildAndStartMic(
                intent, format, micTimelineWriter, micCallbackGate, micProcessingLane, generation,
                configurationChanged, *clockPointer);
        });
    };
    std::optional<Result<MicCaptureSetup, MicStartError>> built;
    if (isPinned) {
        auto pinnedAttempt = attemptMic(MicRouteAttempt::pinned(*pinnedMicUID));
        built.emplace(co_await std::move(pinnedAttempt));
        if (!built->ok()) {
            qCCritical(lcAudioCapture).noquote()
                << QStringLiteral("Selected microphone could not start; using visible "
                                  "system-input fallback: %1")
                       .arg(built->error().toCaptureError().description());
            // The pinned failure is only logged. The fallback's result replaces it, so if both
            // fail, start() throws the fallback's error.
            auto fallbackAttempt = attemptMic(MicRouteAttempt::fallback(*pinnedMicUID));
            built.emplace(co_await std::move(fallbackAttempt));
        }
    } else {
        auto automaticAttempt = attemptMic(MicRouteAttempt::automatic());
        built.emplace(co_await std::move(automaticAttempt));
    }
    if (!built->ok()) {
        const AudioCaptureError error = built->error().toCaptureError();
        auto abandoning = abandonStart(micCallbackGate, systemCallbackGate, {}, {}, capture);
        co_await std::move(abandoning);
        throw finishFailedStart(error, directory, *micWriter, *systemWriter);
    }
    const MicCaptureSetup setup = built->value();
    const AudioCaptureError configurationChangedError =
        AudioCaptureError::micEngineFailed(MicRouteError::configurationChangedBeforeCommit());
    // The gate may have moved on while the engine was being built, which makes this setup stale.
    // From here on a setup exists, so abandonStart has to be given it.
    if (!micCallbackGate->isCurrent(setup.generation)) {
        auto abandoning = abandonStart(micCallbackGate, systemCallbackGate, setup, {}, capture);
        co_await std::move(abandoning);
        throw finishFailedStart(configurationChangedError, directory, *micWriter, *systemWriter);
    }

    MicRecoveryLifecycle lifecycle(uuid, micWriter.get(), setup.engine->identity(),
                                   setup.observer.get());
    // Records in the lifecycle that the session does not run on the pinned microphone.
    if (setup.route.kind == MicBoundRoute::Kind::fallback)
        lifecycle.markFallback();
    const QPointer<AudioCaptureService> owner(this);
    auto installing = MicrophoneEngine::performMicHardware(
        [owner, uuid] { return installMicDeviceListObserver(owner, uuid); });
    const std::shared_ptr<MicDeviceListObserver> observer = co_await std::move(installing);

    // Commit checks.
    std::optional<AudioCaptureError> commitError;
    // The awaits above gave the route, the files and the stream time to fail, so all three are
    // checked once more. Nothing is awaited between a passed check and the assignment of
    // m_session; an await added there would reopen that gap. The first problem found wins, though
    // finishFailedStart may still put a write failure in its place.
    if (!micCallbackGate->isCurrent(setup.generation))
        commitError = configurationChangedError;
    else if (auto writeFailure = firstWriteFailure(*micWriter, *systemWriter))
        commitError = std::move(writeFailure);
    else if (const auto failure = capture->monitor->terminalFailure())
        commitError = AudioCaptureError::sckStreamFailed(failure->snapshot());
    if (commitError) {
        auto abandoning =
            abandonStart(micCallbackGate, systemCallbackGate, setup, observer, capture);
        co_await std::move(abandoning);
        throw finishFailedStart(*commitError, directory, *micWriter, *systemWriter);
    }

    // This is the commit: the session takes over the writers, gates and captures, and from here
    // stop() releases them. A stream whose monitor says that it cannot remain active still starts
    // a recording, but one marked degraded.
    m_session = std::make_unique<Session>(Session {
        .id = uuid,
        .directory = QUrl::fromLocalFile(directory),
        .startedAt = startedAt,
        .pinnedMicUID = pinnedMicUID,
        .micWriter = micWriter,
        .systemWriter = systemWriter,
        .micTimelineWriter = micTimelineWriter,
        .systemTimelineWriter = systemTimelineWriter,
        .micCallbackGate = micCallbackGate,
        .micProcessingLane = micProcessingLane,
        .systemCallbackGate = systemCallbackGate,
        .micRestartGate = micRestartGate,
        .micLifecycle = lifecycle,
        .micSetup = setup,
        .micDeviceListObserver = observer,
        .micRecoveryTask = std::nullopt,
        .micRecoveryCancellation = {},
        .sckCapture = capture,
        .sckRecoveryBudget = {},
        .sckFailureAdmission = {},
        .sckRecoveryTask = std::nullopt,
        .sckRecoveryCancellation = {},
        .systemState = capture->monitor->canRemainActive() ? SystemAudioCaptureState::healthy
                                                           : SystemAudioCaptureState::degraded,
        .isStopping = false,
    });
    // The monitors are armed only once the session is in place.
    setup.monitor->armAfterCommit();
    capture->monitor->armAfterStart();
    MicrophoneEngine::logMicDeviceDiagnostics(*setup.engine, QStringLiteral("start"),
                                              QStringLiteral("success"));
    qCInfo(lcAudioCapture).noquote()
        << QStringLiteral("Recording started %1 backend=libpulse").arg(uuidText(uuid));

    if (isPinned) {
        // A recording committed on the fallback, or whose pinned device went away
        // while it started, is reconciled with the device list at once.
        const Session *committed = m_session.get();
        QTimer::singleShot(0, this, [this, committed, uuid] {
            // stop() may have ended this recording before the timer fires. The old pointer is only
            // compared, never followed, and the id is compared too because a later session could
            // be allocated at the same address.
            if (m_session.get() == committed && m_session->id == uuid)
                handleMicDeviceListChange(uuid);
        });
    }
}

// Takes down the hardware of a start that will not be committed. Both gates are shut first, then
// the microphone is disposed of with its observer, then the system stream. The arguments are taken
// by value because the coroutine goes on using them after it suspends. The writers are left open:
// the caller awaits this first and then closes them through finishFailedStart.
QCoro::Task<> AudioCaptureService::abandonStart(std::shared_ptr<CaptureGenerationGate> micGate,
                                                std::shared_ptr<CaptureGenerationGate> systemGate,
                                                std::optional<MicCaptureSetup> setup,
                                                std::shared_ptr<MicDeviceListObserver> observer,
                                                std::shared_ptr<SCKCaptureGeneration> capture)
{
    micGate->beginStopping();
    systemGate->beginStopping();
    if (setup) {
        // Without a setup there is no microphone to dispose of; the observer is removed ahead of
        // the engine.
        auto disposing = MicrophoneEngine::performMicHardwareNoThrow([setup, observer] {
            if (observer)
                removeMicDeviceListObserver(observer);
            MicrophoneEngine::disposeMicCapture(*setup);
        });
        co_await std::move(disposing);
    }
    auto stopping = SystemAudioCapture::disposeSCKCapture(std::move(capture), *m_options.clock);
    co_await std::move(stopping);
}

// Ends the recording and returns its folder. The order matters: first no new audio is let in, then
// recoveries end, then audio already queued is written, and only then are the files closed.
// m_session stays set through all the awaits, so start() is refused until the end.
QCoro::Task<QUrl> AudioCaptureService::stop()
{
    if (!m_session)
        throw AudioCaptureError::notRecording();
    Session &session = *m_session;
    // From here handleFileWriteFailure ignores this session; a write failure is reported by the
    // close results below instead.
    session.isStopping = true;
    session.micRestartGate->beginStopping();
    session.micCallbackGate->beginStopping();
    session.systemCallbackGate->beginStopping();

    // Both recoveries are cancelled before either is awaited, so the second one is already winding
    // down while the first is waited for.
    if (session.micRecoveryCancellation)
        session.micRecoveryCancellation->cancel();
    if (session.sckRecoveryCancellation)
        session.sckRecoveryCancellation->cancel();
    if (session.micRecoveryTask) {
        // The task is moved out and its slot emptied before the wait, so the session no longer
        // holds a task that is being awaited. Waiting keeps a recovery from working on the session
        // while the steps below take it apart.
        auto recovery = std::move(*session.micRecoveryTask);
        session.micRecoveryTask.reset();
        co_await std::move(recovery);
    }
    if (session.sckRecoveryTask) {
        auto recovery = std::move(*session.sckRecoveryTask);
        session.sckRecoveryTask.reset();
        co_await std::move(recovery);
    }

    // The gate is shut, so this wait only has to cover audio that was already handed to the lane;
    // closing the file sooner could lose it.
    auto draining = session.micProcessingLane->drain();
    co_await std::move(draining);

    // Detached and drained, but the stream runs on until both files are closed.
    if (session.sckCapture) {
        // The monitor learns that the stop is intended before the outputs are taken away.
        session.sckCapture->monitor->beginIntentionalStop();
        SystemAudioCapture::removeSCKOutputs(*session.sckCapture);
        auto drainingSystem = SystemAudioCapture::drainSCKAudioQueue(session.sckCapture);
        co_await std::move(drainingSystem);
    }

    const std::shared_ptr<MicDeviceListObserver> observer =
        std::exchange(session.micDeviceListObserver, nullptr);
    // The closure owns copies of the observer and the setup, so it does not reach into the session
    // from the hardware lane.
    auto disposing =
        MicrophoneEngine::performMicHardwareNoThrow([observer, setup = session.micSetup] {
            if (observer)
                removeMicDeviceListObserver(observer);
            MicrophoneEngine::disposeMicCapture(setup);
        });
    co_await std::move(disposing);

    // Both files are closed before either error is thrown; throwing after the first would leave
    // the second one open.
    const std::optional<CaptureErrorSnapshot> micCloseError = session.micWriter->close();
    const std::optional<CaptureErrorSnapshot> systemCloseError = session.systemWriter->close();

    if (session.sckCapture) {
        // The files are complete by now, so a stream that fails to stop, or does not stop in time,
        // is logged and does not fail the recording.
        auto stopping = SystemAudioCapture::stopSCK(session.sckCapture, *m_options.clock);
        const BoundedCaptureOperationOutcome outcome = co_await std::move(stopping);
        if (outcome.kind != BoundedCaptureOperationOutcome::Kind::completed)
            qCCritical(lcAudioCapture).noquote()
                << QStringLiteral("SCK stop was nonfatal after WAV close: %1")
                       .arg(outcome.description());
    }

    qCInfo(lcAudioCapture).noquote()
        << QStringLiteral("Recording stopped %1 micTimelineFrames=%2 micAudioFrames=%3 "
                          "systemTimelineFrames=%4 systemAudioFrames=%5")
               .arg(uuidText(session.id))
               .arg(session.micTimelineWriter->scheduledFrames())
               .arg(session.micTimelineWriter->acceptedAudioFrames())
               .arg(session.systemTimelineWriter->scheduledFrames())
               .arg(session.systemTimelineWriter->acceptedAudioFrames());

    // The session is taken out before the throws below, so the service can start again even when
    // closing failed. The local keeps the writers and the folder's URL alive until the function
    // ends. If both closes failed, only the microphone's error is thrown.
    const std::unique_ptr<Session> finished = std::move(m_session);
    if (micCloseError)
        throw AudioCaptureError::fileWriteFailed(finished->micWriter->url().toLocalFile(),
                                                 *micCloseError);
    if (systemCloseError)
        throw AudioCaptureError::fileWriteFailed(finished->systemWriter->url().toLocalFile(),
                                                 *systemCloseError);
    co_return finished->directory;
}

std::optional<AudioCaptureError> AudioCaptureService::currentWriteFailure() const
{
    if (!m_session)
        return std::nullopt;
    return firstWriteFailure(*m_session->micWriter, *m_session->systemWriter);
}

std::optional<QUrl> AudioCaptureService::recordingDirectory() const
{
    if (!m_session)
        return std::nullopt;
    return m_session->directory;
}

// Sizes are read from the file system at each call, so data a writer has not yet written out is
// not counted. Both are empty values without a session.
CaptureSizes AudioCaptureService::getSize() const
{
    if (!m_session)
        return {};
    return {fileSize(m_session->micWriter->url()), fileSize(m_session->systemWriter->url())};
}

qint64 AudioCaptureService::fileSize(const QUrl &url)
{
    const QFileInfo info(url.toLocalFile());
    // A file that does not exist counts as zero bytes.
    return info.exists() ? info.size() : 0;
}

MicrophoneCaptureState AudioCaptureService::microphoneCaptureState() const
{
    // Without a recording the state reads as healthy, so this value alone does not tell whether
    // one is running.
    return m_session ? m_session->micLifecycle.captureState : MicrophoneCaptureState::healthy;
}

SystemAudioCaptureState AudioCaptureService::systemAudioCaptureState() const
{
    return m_session ? m_session->systemState : SystemAudioCaptureState::healthy;
}

QUuid AudioCaptureService::addMicSink(MicrophoneEngine::MicSink sink)
{
    // Sinks are registered with MicrophoneEngine and not with the session, so this needs no
    // running recording.
    return MicrophoneEngine::addMicSink(std::move(sink));
}

void AudioCaptureService::removeMicSink(const QUuid &token)
{
    MicrophoneEngine::removeMicSink(token);
}

// Receives a writer's first failure as a queued call, so the recording it belongs to may have
// ended or been replaced; the id check drops such a late report. It marks the affected side as
// degraded and passes the error on, but does not stop the recording itself: that is left to
// onRuntimeCaptureFailure.
void AudioCaptureService::handleFileWriteFailure(const QUuid &sessionID, const QUrl &url,
                                                 const CaptureErrorSnapshot &failure)
{
    if (!m_session || m_session->id != sessionID || m_session->isStopping)
        return;
    const AudioCaptureError error = AudioCaptureError::fileWriteFailed(url.toLocalFile(), failure);
    if (url == m_session->micWriter->url())
        m_session->micLifecycle.markDegraded();
    else if (url == m_session->systemWriter->url())
        m_session->systemState = SystemAudioCaptureState::degraded;
    qCCritical(lcAudioCapture).noquote()
        << QStringLiteral("Durable audio write failed; stopping recording: %1")
               .arg(error.description());
    // Called last, so that a receiver asking for the capture states already sees the degraded one.
    if (onRuntimeCaptureFailure)
        onRuntimeCaptureFailure(sessionID, error);
}

// Asks the microphone's writer first, so its failure is the one returned when both files have
// failed.
std::optional<AudioCaptureError>
AudioCaptureService::firstWriteFailure(const AudioFileWriter &micWriter,
                                       const AudioFileWriter &systemWriter)
{
    // writeFailure() waits its turn on the writer's queue; it does not change the writer.
    auto &mic = const_cast<AudioFileWriter &>(micWriter);
    auto &system = const_cast<AudioFileWriter &>(systemWriter);
    if (const auto failure = mic.writeFailure())
        return AudioCaptureError::fileWriteFailed(mic.url().toLocalFile(), *failure);
    if (const auto failure = system.writeFailure())
        return AudioCaptureError::fileWriteFailed(system.url().toLocalFile(), *failure);
    return std::nullopt;
}

AudioFileWriter::FirstWriteErrorHandler
AudioCaptureService::fileWriteFailureHandler(QPointer<AudioCaptureService> owner,
                                             const QUuid &sessionID)
{
    return [owner, sessionID](const QUrl &url, const CaptureErrorSnapshot &failure) {
        // The call goes through the application object, because the service may be gone when it
        // runs; the guarded pointer is tested only there. Queuing means the writer does not wait
        // for the service to handle its failure.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [owner, sessionID, url, failure] {
                if (owner)
                    owner->handleFileWriteFailure(sessionID, url, failure);
            },
            Qt::QueuedConnection);
    };
}

// Deletes the folder with everything in it, so the writers have to be closed before the call.
void AudioCaptureService::removeUnusedRecordingDirectory(const QString &directory)
{
    QDir(directory).removeRecursively();
}

// Closes both files of a failed start and returns the error for the caller to throw. Closing comes
// first because its results feed the policy: a failure that shows only at the close still changes
// the error and keeps the folder. The captures have to be disposed of before this call, so that
// none is still writing.
AudioCaptureError AudioCaptureService::finishFailedStart(const AudioCaptureError &primaryError,
                                                         const QString &directory,
                                                         AudioFileWriter &micWriter,
                                                         AudioFileWriter &systemWriter)
{
    const std::optional<CaptureErrorSnapshot> micFailure = micWriter.close();
    const std::optional<CaptureErrorSnapshot> systemFailure = systemWriter.close();
    const CaptureStartupFailurePolicy::Resolution resolution = CaptureStartupFailurePolicy::resolve(
        primaryError, micWriter.url(), micFailure, systemWriter.url(), systemFailure);
    if (!resolution.keepDirectory)
        removeUnusedRecordingDirectory(directory);
    return resolution.error;
}

QCoro::Task<> AudioCaptureService::ensureMicrophonePermission()
{
    using Authorization = CapturePermissions::MicrophoneAuthorization;
    auto asking = m_permissions.microphoneAuthorization();
    const Authorization status = co_await std::move(asking);
    if (status == Authorization::authorized)
        co_return;
    // The user is asked only while no decision has been made. A refusal now and any other status
    // end in the same error, the latter without a prompt.
    if (status == Authorization::notDetermined) {
        auto requesting = m_permissions.requestMicrophoneAccess();
        if (co_await std::move(requesting))
            co_return;
    }
    throw AudioCaptureError::microphonePermissionDenied();
}

// Returns only when access is already there. When it is granted during this call the start still
// throws, with an error that asks for a relaunch, so a caller has to tell that case from a denial.
QCoro::Task<> AudioCaptureService::ensureScreenCapturePermission(bool requestIfNeeded)
{
    if (m_permissions.screenCaptureAccess())
        co_return;
    // A caller that passes false gets the denial at once and the user sees no prompt.
    if (!requestIfNeeded)
        throw AudioCaptureError::screenCapturePermissionDenied();
    auto requesting = m_permissions.requestScreenCaptureAccess();
    if (co_await std::move(requesting))
        throw AudioCaptureError::screenCapturePermissionRequiresRelaunch();
    throw AudioCaptureError::screenCapturePermissionDenied();
}

MicrophoneEngine::ConfigurationChanged
AudioCaptureService::micConfigurationHandler(QPointer<AudioCaptureService> owner,
                                             const QUuid &sessionID)
{
    Q_UNUSED(owner);
    Q_UNUSED(sessionID);
    // Microphone recovery takes it from here.
    return [](MicEngineHandle::Identity) {};
}

std::function<void(const QUuid &captureID, const SCKLifecycleEvent &event)>
AudioCaptureService::sckEventHandler(QPointer<AudioCaptureService> owner, const QUuid &sessionID)
{
    Q_UNUSED(owner);
    Q_UNUSED(sessionID);
    // System-audio recovery takes it from here.
    return [](const QUuid &, const SCKLifecycleEvent &) {};
}

std::shared_ptr<MicDeviceListObserver>
AudioCaptureService::installMicDeviceListObserver(QPointer<AudioCaptureService> owner,
                                                  const QUuid &sessionID)
{
    Q_UNUSED(owner);
    Q_UNUSED(sessionID);
    return nullptr;
}

void AudioCaptureService::removeMicDeviceListObserver(
    const std::shared_ptr<MicDeviceListObserver> &observer)
{
    Q_UNUSED(observer);
}

void AudioCaptureService::handleMicDeviceListChange(const QUuid &sessionID)
{
    Q_UNUSED(sessionID);
}

} // namespace quenrow
