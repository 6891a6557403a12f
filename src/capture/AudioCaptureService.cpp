/*
 * Records the microphone and the system audio into two WAV files that share one start time, and
 * keeps the recording going when one source fails. start() builds both streams and commits them
 * together as a Session; until then a failure takes everything down again. Callbacks from the
 * capture threads are queued to the application's thread, where they are matched against the
 * session before they act. Each source has a recovery coroutine that replaces its stream while the
 * writers stay open. stop() blocks new work first, waits for the recoveries, drains the buffers,
 * closes the files and drops the session last.
 */
#include "capture/AudioCaptureService.h"

#include "base/Logging.h"
#include "base/MonotonicTime.h"
#include "base/QueuedHandOver.h"
#include "capture/AudioInputDevices.h"
#include "capture/BoundedAsyncCaptureAttempt.h"
#include "capture/CaptureOperationError.h"
#include "capture/CaptureSleep.h"
#include "capture/MicCallbackMonitor.h"
#include "capture/MicRouteAttemptPolicy.h"
#include "capture/MicRouteReclaimPolicy.h"
#include "capture/SystemAudioCapture.h"
#include "capture/SystemAudioGeneration.h"
#include "capture/SystemAudioLifecycleMonitor.h"
#include "platform/audio/CapturePermissions.h"
#include "platform/paths/DataFolders.h"
#include "preferences/UserPreferences.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTimer>

#include <algorithm>

namespace quenrow {

QUENROW_LOGGING_CATEGORY(lcAudioCapture, "AudioCapture")

namespace {

QString uuidText(const QUuid &uuid)
{
    return uuid.toString(QUuid::WithoutBraces).toUpper();
}

// Fractions are cut off, negative values count as zero and minutes are not wrapped into hours:
// 125.9 gives "2:05" and 3725 gives "62:05".
QString minutesAndSeconds(double seconds)
{
    const qint64 whole = qint64(std::max(seconds, 0.0));
    return QStringLiteral("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
}

} // namespace

// Picks the error a failed start reports and whether its folder is kept. A failure to write or
// close a track outranks the error that ended the start, the microphone track before the system
// track. If system audio timed out and closing mic.wav then failed, the result is fileWriteFailed
// for mic.wav with the folder kept.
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
    // The start may have ended because of a write failure in the first place. That keeps the
    // folder too, even when neither close reported anything.
    if (primaryError.kind() == AudioCaptureError::Kind::fileWriteFailed)
        return {primaryError, true};
    return {primaryError, false};
}

AudioCaptureService::AudioCaptureService(QObject *parent)
    : AudioCaptureService(Options {}, parent)
{ }

// The last initialiser reads m_options because the parameter has been moved from by then, so
// m_options has to be declared before m_permissions.
AudioCaptureService::AudioCaptureService(Options options, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_permissions(m_options.permissions ? *m_options.permissions : CapturePermissions::system())
{ }

// Turns away new work before anything is taken down. The flag makes the event handlers return
// early, the gates learn that the recording is ending, and the two cancellations tell recoveries
// to leave. It neither waits nor closes anything; stop() and the destructor do that afterwards.
void AudioCaptureService::beginStopping(Session &session)
{
    session.isStopping = true;
    session.micRestartGate->beginStopping();
    session.micCallbackGate->beginStopping();
    session.systemCallbackGate->beginStopping();
    if (session.micRecoveryCancellation)
        session.micRecoveryCancellation->cancel();
    if (session.systemAudioRecoveryCancellation)
        session.systemAudioRecoveryCancellation->cancel();
}

// A destructor cannot suspend, so the teardown that stop() awaits is done here with blocking calls
// on the same queues. Recoveries are cancelled but not waited for, and errors from closing the
// files can only be logged.
AudioCaptureService::~AudioCaptureService()
{
    if (!m_session)
        return;
    Session &session = *m_session;
    // A recovery still waiting ends when it resumes and finds the service gone.
    beginStopping(session);

    // The streams' callbacks run on the sound server's threads and point into
    // the streams: both are closed, on the queues that own them, before any of
    // it is freed.
    const std::shared_ptr<MicDeviceListObserver> observer =
        std::exchange(session.micDeviceListObserver, nullptr);
    // The block can use the setup by reference because sync() returns only after it has run. The
    // observer is removed before the engine is disposed of, the same order as in stop() and
    // abandonStart().
    MicrophoneEngine::micHardwareQueue().sync([observer, &setup = session.micSetup] {
        if (observer)
            removeMicDeviceListObserver(observer);
        if (setup.engine)
            MicrophoneEngine::disposeMicCapture(setup);
    });
    // The session holds no system stream while a recovery is replacing it or after that recovery
    // has failed.
    if (const std::shared_ptr<SystemAudioGeneration> capture = session.systemAudioCapture) {
        if (capture->monitor)
            capture->monitor->beginIntentionalStop();
        SystemAudioCapture::removeSystemAudioOutputs(*capture);
        capture->audioQueue.sync([&capture] {
            if (capture->stream)
                capture->stream->close();
            if (capture->connection)
                capture->connection->close();
        });
    }
    // What was recorded stays a complete track.
    for (const auto &writer : {session.micWriter, session.systemWriter})
        if (const auto error = writer->close())
            qCCritical(lcAudioCapture).noquote()
                << QStringLiteral("Could not complete %1 of a recording cut short: %2")
                       .arg(writer->url().fileName(), error->errorDescription());
}

// Goes through permissions, files, system audio, microphone and device-list observer in that
// order, and sets m_session only when all of them hold. Once both writers exist, each failure
// raised here passes through finishFailedStart(), preceded by abandonStart() when a stream is
// already running.
QCoro::Task<> AudioCaptureService::start(QUuid uuid, bool requestScreenCapturePermission)
{
    // m_session stays empty until the very end, so the flag is what refuses a second start() while
    // this one is suspended at an await.
    if (m_session || m_startInProgress)
        throw AudioCaptureError::alreadyRecording();
    m_startInProgress = true;
    // Clears the flag on each way out, including the exceptions below.
    const auto clearStartInProgress = qScopeGuard([this] { m_startInProgress = false; });

    // Permissions are settled before any file is created, so a refusal leaves no tracks to close
    // or delete.
    co_await ensureMicrophonePermission();
    co_await ensureScreenCapturePermission(requestScreenCapturePermission);

    const QString directory = DataFolders::recordingsDirectory(uuid);
    // Always buildable here: the format is a plain value.
    const PcmFormat format = pcmFormat();

    // Both writers share this handler; handleFileWriteFailure() tells the tracks apart by the URL
    // it receives.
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
        // The microphone file is already open and has to be closed before its folder is removed.
        micWriter->close();
        removeUnusedRecordingDirectory(directory);
        throw AudioCaptureError::fileWriteFailed(systemPath, systemCreated.error());
    }
    const std::shared_ptr<AudioFileWriter> systemWriter = systemCreated.value();

    const QDateTime startedAt = QDateTime::currentDateTimeUtc();
    // Both timelines get the same monotonic epoch, so positions in the two tracks count from one
    // moment and a change of the wall clock cannot shift them. startedAt is only the date kept
    // with the session.
    const double epoch = monotonicSeconds();
    const auto micTimelineWriter =
        std::make_shared<CanonicalAudioTimelineWriter>(micWriter, format, epoch);
    const auto systemTimelineWriter =
        std::make_shared<CanonicalAudioTimelineWriter>(systemWriter, format, epoch);

    // Each source has its own gate, so a recovery that starts a new generation for one does not
    // make the other's callbacks stale. The gates and the lane are shared pointers because
    // callbacks and recoveries hold them as well.
    const auto micCallbackGate = std::make_shared<CaptureGenerationGate>();
    const auto micProcessingLane = std::make_shared<CaptureProcessingLane>();
    const auto systemCallbackGate = std::make_shared<CaptureGenerationGate>();
    const auto micRestartGate = std::make_shared<MicRestartGate>();

    // System audio first.
    Clock &clock = *m_options.clock;
    // The gate was created just above and nothing has told it to stop, so its first generation is
    // taken without a check.
    const SystemAudioCaptureArguments arguments {uuid,
                                                 *systemCallbackGate->beginGeneration(),
                                                 systemCallbackGate,
                                                 systemTimelineWriter,
                                                 format,
                                                 systemAudioEventHandler(this, uuid),
                                                 &clock};
    using Capture = std::shared_ptr<SystemAudioGeneration>;
    // The arguments are copied into the operation, which may still be running after this attempt
    // has timed out.
    BoundedAsyncCaptureAttempt::Operation<Capture> operation =
        [arguments](CancellationToken cancellation) {
            return SystemAudioCapture::makeAndStartSystemAudioCapture(arguments, cancellation);
        };
    // A stream that comes up after the time limit has nobody left to take it, so it is closed here
    // instead of running on unnoticed.
    BoundedAsyncCaptureAttempt::DisposeLateSuccess<Capture> disposeLate = [&clock](Capture late) {
        return SystemAudioCapture::disposeSystemAudioCapture(std::move(late), clock);
    };
    // The empty argument is the cancellation: unlike the recovery, a start has nothing that calls
    // it off, and the time limit bounds the wait.
    auto attempt = BoundedAsyncCaptureAttempt::run<Capture>(
        SystemAudioCapture::startTimeout, std::move(operation), std::move(disposeLate), {}, clock);
    const BoundedAsyncCaptureAttemptOutcome<Capture> outcome = co_await std::move(attempt);
    using OutcomeKind = BoundedAsyncCaptureAttemptOutcome<Capture>::Kind;
    // No stream was handed over, so only the gate and the two files need winding up. A stream that
    // still arrives late goes to disposeLate.
    if (outcome.kind != OutcomeKind::completed) {
        systemCallbackGate->beginStopping();
        throw finishFailedStart(AudioCaptureError::systemAudioStreamFailed(
                                    captureOperationError(outcome, QStringLiteral("setup/start"))),
                                directory, *micWriter, *systemWriter);
    }
    const Capture capture = *outcome.value;
    // The stream can fail between its start and this line. The event it queues would find no
    // session yet and be dropped, so the monitor is asked directly.
    if (const auto failure = capture->monitor->terminalFailure()) {
        auto abandoning = abandonStart(micCallbackGate, systemCallbackGate, {}, {}, capture);
        co_await std::move(abandoning);
        throw finishFailedStart(AudioCaptureError::systemAudioStreamFailed(failure->snapshot()),
                                directory, *micWriter, *systemWriter);
    }

    // Then the microphone: the pinned one, or the default input in its place.
    // An empty id is how the settings say "system default": no choice, here and
    // in every recovery of this recording.
    std::optional<QString> pinnedMicUID = m_options.pinnedMicUID
        ? m_options.pinnedMicUID()
        : UserPreferences::shared().micDeviceUID();
    if (pinnedMicUID && pinnedMicUID->isEmpty())
        pinnedMicUID.reset();
    const bool isPinned = pinnedMicUID.has_value();
    const auto configurationChanged = micConfigurationHandler(this, uuid);
    Clock *const clockPointer = &clock;
    // Tries one route. Each call opens a new generation, so callbacks of a route that was tried
    // before are no longer current. The captures are copies because the work runs on the hardware
    // queue while this coroutine is suspended.
    const auto attemptMic = [=](MicRouteAttempt intent) {
        // Should the gate give no generation, 0 is passed on, and the isCurrent() check after the
        // build decides whether the result can be used.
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
                       .arg(built->error().description());
            // The fallback still carries the pinned id. Its result replaces the first one, so when
            // both routes fail the caller gets the fallback's error and the pinned device's error
            // is only in the log.
            auto fallbackAttempt = attemptMic(MicRouteAttempt::fallback(*pinnedMicUID));
            built.emplace(co_await std::move(fallbackAttempt));
        }
    } else {
        auto automaticAttempt = attemptMic(MicRouteAttempt::automatic());
        built.emplace(co_await std::move(automaticAttempt));
    }
    if (!built->ok()) {
        const AudioCaptureError error = built->error().toCaptureError();
        // No microphone setup or observer exists at this point, so just the system stream is
        // disposed of.
        auto abandoning = abandonStart(micCallbackGate, systemCallbackGate, {}, {}, capture);
        co_await std::move(abandoning);
        throw finishFailedStart(error, directory, *micWriter, *systemWriter);
    }
    const MicCaptureSetup setup = built->value();
    const AudioCaptureError configurationChangedError =
        AudioCaptureError::micEngineFailed(MicRouteError::configurationChangedBeforeCommit());
    // Something may have retired the generation while the engine was being built. The engine does
    // exist now, so it is handed to abandonStart(); the observer is not installed yet.
    if (!micCallbackGate->isCurrent(setup.generation)) {
        auto abandoning = abandonStart(micCallbackGate, systemCallbackGate, setup, {}, capture);
        co_await std::move(abandoning);
        throw finishFailedStart(configurationChangedError, directory, *micWriter, *systemWriter);
    }

    // The lifecycle is given bare pointers and an identity. The shared pointers that own the
    // writer, the engine and the observer are kept in the Session next to it.
    MicRecoveryLifecycle lifecycle(uuid, micWriter.get(), setup.engine->identity(),
                                   setup.observer.get());
    // The route that was really bound decides here, not the one that was asked for.
    if (setup.route.kind == MicBoundRoute::Kind::fallback)
        lifecycle.markFallback();
    const QPointer<AudioCaptureService> owner(this);
    // The observer is installed on the hardware queue, which is also where it is removed.
    auto installing = MicrophoneEngine::performMicHardware(
        [changed = micDeviceListHandler(owner, uuid),
         installer = m_options.micDeviceListObserverInstaller] {
            return installMicDeviceListObserver(changed, installer);
        });
    const std::shared_ptr<MicDeviceListObserver> observer = co_await std::move(installing);

    // Commit checks.
    std::optional<AudioCaptureError> commitError;
    // The awaits above gave both streams and both writers time to fail, so each is asked again.
    // The first match is reported: a stale microphone, then a write failure, then the system
    // stream. Nothing suspends between these checks and the assignment of m_session, so no other
    // handler on this thread can come in between.
    if (!micCallbackGate->isCurrent(setup.generation))
        commitError = configurationChangedError;
    else if (auto writeFailure = firstWriteFailure(*micWriter, *systemWriter))
        commitError = std::move(writeFailure);
    else if (const auto failure = capture->monitor->terminalFailure())
        commitError = AudioCaptureError::systemAudioStreamFailed(failure->snapshot());
    if (commitError) {
        auto abandoning =
            abandonStart(micCallbackGate, systemCallbackGate, setup, observer, capture);
        co_await std::move(abandoning);
        throw finishFailedStart(*commitError, directory, *micWriter, *systemWriter);
    }

    // This is the commit. From here on queued events with this identifier are acted on and the
    // getters report this recording. A system stream that is running but can no longer remain
    // active enters the session as degraded.
    m_session = std::make_shared<Session>(Session {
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
        .systemAudioCapture = capture,
        .systemAudioRecoveryBudget = {},
        .systemAudioFailureAdmission = {},
        .systemAudioRecoveryTask = std::nullopt,
        .systemAudioRecoveryCancellation = {},
        .systemState = capture->monitor->canRemainActive() ? SystemAudioCaptureState::healthy
                                                           : SystemAudioCaptureState::degraded,
        .isStopping = false,
    });
    // The monitors are armed only now because events are acted on only when a session is there to
    // receive them.
    setup.monitor->armAfterCommit();
    capture->monitor->armAfterStart();
    MicrophoneEngine::logMicDeviceDiagnostics(*setup.engine, QStringLiteral("start"),
                                              QStringLiteral("success"));
    qCInfo(lcAudioCapture).noquote()
        << QStringLiteral("Recording started %1 backend=libpulse").arg(uuidText(uuid));

    if (isPinned) {
        // A recording committed on the fallback, or whose pinned device went away
        // while it started, is reconciled with the device list at once.
        const std::weak_ptr<Session> committed = m_session;
        // The timer fires from the event loop, once the current call chain has returned. The weak
        // pointer and the identifier keep it from touching a later recording, and having the
        // service as its context drops it when the service is destroyed.
        QTimer::singleShot(0, this, [this, committed, uuid] {
            if (isCurrent(committed.lock()) && m_session->id == uuid) {
                // A QCoro task starts at once and runs on when its handle is dropped, so the
                // handle need not be kept.
                auto reconciling = handleMicDeviceListChange(uuid);
                Q_UNUSED(reconciling);
            }
        });
    }
}

// Takes down the streams of a start that will not commit. Both gates are stopped first, so
// callbacks arriving during the teardown are stale. The files are left to finishFailedStart(),
// which has to come after this has been awaited, or the writers would be closed while the streams
// still run. The parameters are values because they must outlast the suspensions.
QCoro::Task<> AudioCaptureService::abandonStart(std::shared_ptr<CaptureGenerationGate> micGate,
                                                std::shared_ptr<CaptureGenerationGate> systemGate,
                                                std::optional<MicCaptureSetup> setup,
                                                std::shared_ptr<MicDeviceListObserver> observer,
                                                std::shared_ptr<SystemAudioGeneration> capture)
{
    micGate->beginStopping();
    systemGate->beginStopping();
    if (setup) {
        // The observer is null when the start failed before it was installed.
        auto disposing = MicrophoneEngine::performMicHardwareNoThrow([setup, observer] {
            if (observer)
                removeMicDeviceListObserver(observer);
            MicrophoneEngine::disposeMicCapture(*setup);
        });
        co_await std::move(disposing);
    }
    auto stopping =
        SystemAudioCapture::disposeSystemAudioCapture(std::move(capture), *m_options.clock);
    co_await std::move(stopping);
}

// Ends the recording and gives back its folder. The order matters: sources are cut off, then their
// buffers are drained into the writers, then the files are closed. m_session stays set throughout,
// so a start() in the meantime is refused with alreadyRecording. Errors from closing the files are
// thrown only at the end, when everything is down.
QCoro::Task<QUrl> AudioCaptureService::stop()
{
    if (!m_session)
        throw AudioCaptureError::notRecording();
    Session &session = *m_session;
    // A track whose capture gave up before the stop ends where its audio ended.
    const bool endedEarly = session.micLifecycle.captureState == MicrophoneCaptureState::degraded
        || session.systemState == SystemAudioCaptureState::degraded;
    // This has to come before the waits below. A recovery that was not cancelled would go on
    // through its delays and could still commit a new engine.
    beginStopping(session);
    if (session.micRecoveryTask) {
        // The task is moved out before it is awaited because the recovery's finish() resets
        // micRecoveryTask. Awaiting it in place would let the coroutine destroy the handle that
        // stop() is waiting on.
        auto recovery = std::move(*session.micRecoveryTask);
        session.micRecoveryTask.reset();
        co_await std::move(recovery);
    }
    // Moved out for the same reason: recoverSystemAudio() resets its own handle when it ends.
    if (session.systemAudioRecoveryTask) {
        auto recovery = std::move(*session.systemAudioRecoveryTask);
        session.systemAudioRecoveryTask.reset();
        co_await std::move(recovery);
    }

    // Buffers the lane has already accepted still belong to the track, so they have to reach the
    // writer before it is closed.
    auto draining = session.micProcessingLane->drain();
    co_await std::move(draining);

    // Detached and drained, but the stream runs on until both files are closed.
    if (session.systemAudioCapture) {
        // The monitor is told first, so that it knows of the stop before the outputs disappear.
        session.systemAudioCapture->monitor->beginIntentionalStop();
        SystemAudioCapture::removeSystemAudioOutputs(*session.systemAudioCapture);
        auto drainingSystem = SystemAudioCapture::drainSystemAudioQueue(session.systemAudioCapture);
        co_await std::move(drainingSystem);
    }

    const std::shared_ptr<MicDeviceListObserver> observer =
        std::exchange(session.micDeviceListObserver, nullptr);
    // The setup is copied into the block, which runs on another queue while this coroutine is
    // suspended.
    auto disposing =
        MicrophoneEngine::performMicHardwareNoThrow([observer, setup = session.micSetup] {
            if (observer)
                removeMicDeviceListObserver(observer);
            MicrophoneEngine::disposeMicCapture(setup);
        });
    co_await std::move(disposing);

    // Both files are closed before either error is looked at, so a failure in one track does not
    // leave the other open.
    const std::optional<CaptureErrorSnapshot> micCloseError = session.micWriter->close();
    const std::optional<CaptureErrorSnapshot> systemCloseError = session.systemWriter->close();

    if (session.systemAudioCapture) {
        // The tracks are complete by now, so a stop that fails or takes too long is logged and
        // does not fail the recording.
        auto stopping =
            SystemAudioCapture::stopSystemAudio(session.systemAudioCapture, *m_options.clock);
        const BoundedCaptureOperationOutcome outcome = co_await std::move(stopping);
        if (outcome.kind != BoundedCaptureOperationOutcome::Kind::completed)
            qCCritical(lcAudioCapture).noquote()
                << QStringLiteral("System-audio stop was nonfatal after WAV close: %1")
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

    // The times are track lengths: scheduled frames divided by the sample rate. At 48000 frames
    // per second, 5904000 frames are 123 seconds and read "2:03".
    if (endedEarly) {
        const double rate = pcmFormat().sampleRate;
        qCWarning(lcAudioCapture).noquote()
            << QStringLiteral("Capture ended early: microphone at %1, system audio at %2")
                   .arg(minutesAndSeconds(session.micTimelineWriter->scheduledFrames() / rate),
                        minutesAndSeconds(session.systemTimelineWriter->scheduledFrames() / rate));
    }

    // Moving the pointer out empties m_session before anything is thrown, so the recording is over
    // and a new one can start even when a close failed. The local pointer keeps the writers alive
    // for their URLs.
    const std::shared_ptr<Session> finished = std::move(m_session);
    // When both files failed to close, the microphone's error is the one thrown.
    if (micCloseError)
        throw AudioCaptureError::fileWriteFailed(finished->micWriter->url().toLocalFile(),
                                                 *micCloseError);
    if (systemCloseError)
        throw AudioCaptureError::fileWriteFailed(finished->systemWriter->url().toLocalFile(),
                                                 *systemCloseError);
    co_return finished->directory;
}

// Asks the writers themselves, so a failure can be seen here before its queued notification has
// been handled. The call may wait for the writers' queues.
std::optional<AudioCaptureError> AudioCaptureService::currentWriteFailure() const
{
    if (!m_session)
        return std::nullopt;
    return firstWriteFailure(*m_session->micWriter, *m_session->systemWriter);
}

// Has no value while start() is still working, even though the folder may already hold files.
std::optional<QUrl> AudioCaptureService::recordingDirectory() const
{
    if (!m_session)
        return std::nullopt;
    return m_session->directory;
}

// The sizes come from the file system, so data that a writer still holds in memory is not counted.
CaptureSizes AudioCaptureService::getSize() const
{
    if (!m_session)
        return {};
    return {fileSize(m_session->micWriter->url()), fileSize(m_session->systemWriter->url())};
}

// A file that does not exist counts as 0 bytes.
qint64 AudioCaptureService::fileSize(const QUrl &url)
{
    const QFileInfo info(url.toLocalFile());
    return info.exists() ? info.size() : 0;
}

// Healthy is also the answer when nothing is being recorded, so this value alone cannot tell
// whether a recording runs.
MicrophoneCaptureState AudioCaptureService::microphoneCaptureState() const
{
    return m_session ? m_session->micLifecycle.captureState : MicrophoneCaptureState::healthy;
}

SystemAudioCaptureState AudioCaptureService::systemAudioCaptureState() const
{
    return m_session ? m_session->systemState : SystemAudioCaptureState::healthy;
}

// Sinks are registered with MicrophoneEngine and not with the session, so this works with no
// recording in progress. The token returned is what removeMicSink() takes.
QUuid AudioCaptureService::addMicSink(MicrophoneEngine::MicSink sink)
{
    return MicrophoneEngine::addMicSink(std::move(sink));
}

void AudioCaptureService::removeMicSink(const QUuid &token)
{
    MicrophoneEngine::removeMicSink(token);
}

// Runs on the application's thread, possibly long after the write failed, so a notice for an
// earlier recording is dropped by its identifier. During a stop the notice is ignored, because
// stop() reports what closing the files returns. The method marks the track as degraded and passes
// the error on, but does not end the recording itself.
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
    // The callback comes last because it may end the recording; nothing after it touches
    // m_session.
    if (onRuntimeCaptureFailure)
        onRuntimeCaptureFailure(sessionID, error);
}

std::optional<AudioCaptureError>
AudioCaptureService::firstWriteFailure(const AudioFileWriter &micWriter,
                                       const AudioFileWriter &systemWriter)
{
    // writeFailure() waits its turn on the writer's queue; it does not change the writer.
    auto &mic = const_cast<AudioFileWriter &>(micWriter);
    auto &system = const_cast<AudioFileWriter &>(systemWriter);
    // The microphone is asked first, the same precedence as in
    // CaptureStartupFailurePolicy::resolve(), so both name the same track when both have failed.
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
    // The writer may call this on another thread, so the handler only queues the work. It posts to
    // the application object and not to the service, which may be gone by then; owner is looked at
    // only when the queued part runs. The URL and the failure are copied because the references
    // end with the call.
    return [owner, sessionID](const QUrl &url, const CaptureErrorSnapshot &failure) {
        QMetaObject::invokeMethod(QCoreApplication::instance(),
                                  handedOver([owner, sessionID, url, failure] {
                                      if (owner)
                                          owner->handleFileWriteFailure(sessionID, url, failure);
                                  }),
                                  Qt::QueuedConnection);
    };
}

// Deletes the folder with everything in it, so a writer that was opened there has to be closed
// first.
void AudioCaptureService::removeUnusedRecordingDirectory(const QString &directory)
{
    QDir(directory).removeRecursively();
}

// Closes both files and returns the error for start() to throw. Closing comes first because it can
// bring up a write failure of its own, which then decides the error and the fate of the folder. If
// the system stream timed out and both files closed without error, the folder is deleted and
// systemAudioStreamFailed is returned unchanged.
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

// The user is asked only while the decision is still open. Any other status that is not authorized
// fails at once, without a prompt.
QCoro::Task<> AudioCaptureService::ensureMicrophonePermission()
{
    using Authorization = CapturePermissions::MicrophoneAuthorization;
    auto asking = m_permissions.microphoneAuthorization();
    const Authorization status = co_await std::move(asking);
    if (status == Authorization::authorized)
        co_return;
    if (status == Authorization::notDetermined) {
        auto requesting = m_permissions.requestMicrophoneAccess();
        if (co_await std::move(requesting))
            co_return;
    }
    throw AudioCaptureError::microphonePermissionDenied();
}

// Passes only when access already exists. If it is missing, the result is always an exception:
// denied when no request may be made or the user refuses, and relaunch needed when the request is
// granted. The call that asks for access therefore never goes on to record.
QCoro::Task<> AudioCaptureService::ensureScreenCapturePermission(bool requestIfNeeded)
{
    if (m_permissions.screenCaptureAccess())
        co_return;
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
    // The engine's identity travels with the notice, so one sent by an engine that has since been
    // replaced can be told from one about the running engine.
    return [owner, sessionID](MicEngineHandle::Identity engine) {
        QMetaObject::invokeMethod(QCoreApplication::instance(),
                                  handedOver([owner, sessionID, engine] {
                                      if (owner)
                                          owner->handleMicConfigurationChange(sessionID, engine);
                                  }),
                                  Qt::QueuedConnection);
    };
}

std::function<void()> AudioCaptureService::micDeviceListHandler(QPointer<AudioCaptureService> owner,
                                                                const QUuid &sessionID)
{
    // Like the other handlers, this only queues; the owner is checked on the application's thread,
    // where the coroutine is then started and left to run by itself.
    return [owner, sessionID] {
        QMetaObject::invokeMethod(QCoreApplication::instance(), handedOver([owner, sessionID] {
                                      if (!owner)
                                          return;
                                      auto handling = owner->handleMicDeviceListChange(sessionID);
                                      Q_UNUSED(handling);
                                  }),
                                  Qt::QueuedConnection);
    };
}

std::function<void(const QUuid &captureID, const SystemAudioLifecycleEvent &event)>
AudioCaptureService::systemAudioEventHandler(QPointer<AudioCaptureService> owner,
                                             const QUuid &sessionID)
{
    // Carries the stream's identifier besides the session's, because a recovery replaces the
    // stream within the same recording.
    return [owner, sessionID](const QUuid &captureID, const SystemAudioLifecycleEvent &event) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), handedOver([owner, sessionID, captureID, event] {
                if (owner)
                    owner->handleSystemAudioEvent(sessionID, captureID, event);
            }),
            Qt::QueuedConnection);
    };
}

std::shared_ptr<MicDeviceListObserver>
AudioCaptureService::installMicDeviceListObserver(std::function<void()> changed,
                                                  const MicDeviceListObserver::Installer &installer)
{
    // An installer given in the options takes the place of the built-in one.
    if (installer)
        return installer(std::move(changed));
    return MicDeviceListObserver::install(std::move(changed));
}

void AudioCaptureService::removeMicDeviceListObserver(
    const std::shared_ptr<MicDeviceListObserver> &observer)
{
    observer->remove();
}

void AudioCaptureService::handleMicConfigurationChange(
    const QUuid &sessionID, MicEngineHandle::Identity notifiedEngineIdentity)
{
    // The session's identifier is not compared here: it goes to shouldRecover() together with the
    // engine's identity, and that answer covers both.
    if (!m_session || m_session->isStopping
        || !m_session->micLifecycle.shouldRecover(sessionID, notifiedEngineIdentity))
        return;
    scheduleMicRecovery(m_session, QStringLiteral("microphone configuration changed"));
}

// Decides whether a change in the device list calls for a recovery. Without a pinned microphone
// the current capture state alone decides; with one, the device is looked up first and the
// lifecycle judges the answer. The identifier is taken by value because the coroutine outlives its
// caller's arguments.
QCoro::Task<> AudioCaptureService::handleMicDeviceListChange(QUuid sessionID)
{
    if (!m_session || m_session->id != sessionID || m_session->isStopping)
        co_return;
    const std::optional<QString> pinnedUID = m_session->pinnedMicUID;
    if (!pinnedUID || pinnedUID->isEmpty()) {
        if (MicRouteReclaimPolicy::shouldAttemptAutomaticRecovery(
                m_session->micLifecycle.captureState))
            scheduleMicRecovery(m_session, QStringLiteral("microphone device list changed"));
        co_return;
    }

    // The recording found here is the only one this change may touch.
    const std::weak_ptr<Session> recording = m_session;
    const QPointer<AudioCaptureService> self(this);
    // The lookup runs on the hardware queue unless the options supply their own, so this coroutine
    // is suspended meanwhile and everything about the recording has to be checked again.
    auto checking = m_options.pinnedMicAvailable
        ? m_options.pinnedMicAvailable(*pinnedUID)
        : MicrophoneEngine::performMicHardware(
            [uid = *pinnedUID] { return AudioInputDevices::device(uid).has_value(); });
    const bool available = co_await std::move(checking);
    // The service may have been destroyed during the wait. This test has to come before
    // isCurrent(), which is a member.
    if (!self)
        co_return;
    const std::shared_ptr<Session> session = recording.lock();
    if (!isCurrent(session) || session->isStopping)
        co_return;
    // A recovery can follow in both directions: when the pinned device is lost and when it comes
    // back. The route list is built from the pinned id either way.
    if (session->micLifecycle.observePinnedAvailability(available))
        scheduleMicRecovery(session,
                            available ? QStringLiteral("selected microphone reappeared")
                                      : QStringLiteral("selected microphone disappeared"));
}

// Starts a recovery only when the restart gate grants it. The grant is given back by
// restartFinished() in the recovery's finish(), so an exit that skipped finish() would leave the
// gate taken.
void AudioCaptureService::scheduleMicRecovery(const std::shared_ptr<Session> &session,
                                              const QString &reason)
{
    if (session->isStopping || !session->micRestartGate->requestRestart())
        return;
    session->micLifecycle.markRecovering();
    qCCritical(lcAudioCapture).noquote()
        << QStringLiteral("%1; starting bounded microphone recovery").arg(reason);
    // The source is stored before the coroutine starts, so beginStopping() can reach the recovery
    // from its first suspension on.
    auto cancellation = std::make_shared<CancellationSource>();
    session->micRecoveryCancellation = cancellation;
    // The coroutine runs inside this call up to its first suspension, so the failing engine's
    // generation is already invalid when the call returns.
    auto recovery = recoverMicrophone(session, cancellation->token());
    session->micRecoveryTask.emplace(std::move(recovery));
}

// Replaces a failing microphone engine while the track stays open. The old engine is drained and
// disposed of, then each delay is followed by one pass over the routes until a replacement
// commits. With delays of 0, 0.5 and 2 seconds and two routes, that is at most six attempts. Once
// the session has been found, each exit calls finish() exactly once.
QCoro::Task<> AudioCaptureService::recoverMicrophone(std::weak_ptr<Session> recording,
                                                     CancellationToken cancellation)
{
    const QPointer<AudioCaptureService> self(this);
    std::shared_ptr<Session> session = recording.lock();
    if (!session)
        co_return;
    // Shared parts the recovery keeps using whatever becomes of the recording.
    const QUuid sessionID = session->id;
    const std::shared_ptr<CaptureGenerationGate> gate = session->micCallbackGate;
    const std::shared_ptr<CaptureProcessingLane> lane = session->micProcessingLane;
    const std::shared_ptr<CanonicalAudioTimelineWriter> timeline = session->micTimelineWriter;
    const std::shared_ptr<MicRestartGate> restartGate = session->micRestartGate;
    const std::optional<QString> pinnedUID = session->pinnedMicUID;
    // A copy, because commitMicReplacement() overwrites the session's setup.
    const MicCaptureSetup failing = session->micSetup;
    // The strong reference is given up before the first wait; otherwise a waiting recovery would
    // keep an ended recording alive.
    session.reset();

    // The running recording, when this recovery may still act on it.
    const auto live = [&]() -> std::shared_ptr<Session> {
        // Tested first because isCurrent() is a member and the service may be gone after any of
        // the waits.
        if (!self)
            return nullptr;
        std::shared_ptr<Session> current = recording.lock();
        if (!isCurrent(current) || current->isStopping)
            return nullptr;
        return current;
    };
    const auto finish = [&] {
        // The gate is released first, whatever has become of the service or the recording. The
        // handles below are cleared even during a stop, which is why only isCurrent() is checked
        // and not isStopping.
        restartGate->restartFinished();
        if (!self)
            return;
        const std::shared_ptr<Session> current = recording.lock();
        if (!isCurrent(current))
            return;
        const bool deferred = current->micLifecycle.takeDeferredPinnedReconciliation();
        current->micRecoveryCancellation.reset();
        // This task's own handle: the coroutine runs on to its end regardless.
        current->micRecoveryTask.reset();
        // A change of the pinned device that was put off during the recovery is taken up now. It
        // is queued, so it runs after this coroutine has returned and not inside it, and the
        // recording is checked again by then.
        if (deferred && !current->isStopping) {
            QMetaObject::invokeMethod(
                self.data(),
                [self, recording, sessionID] {
                    if (!self || !self->isCurrent(recording.lock()))
                        return;
                    auto reconciling = self->handleMicDeviceListChange(sessionID);
                    Q_UNUSED(reconciling);
                },
                Qt::QueuedConnection);
        }
    };

    // Nothing of the failing engine reaches the track from here on.
    gate->invalidateCurrentGeneration();
    // Draining and disposing both finish before the first attempt, so the old engine is no longer
    // writing when a new one starts on the same timeline.
    auto draining = lane->drain();
    co_await std::move(draining);
    auto disposing = MicrophoneEngine::performMicHardwareNoThrow([failing] {
        if (failing.engine)
            MicrophoneEngine::disposeMicCapture(failing);
    });
    co_await std::move(disposing);

    const QList<MicRouteAttempt> attempts = MicRouteAttemptPolicy::attempts(pinnedUID);
    const auto configurationChanged = micConfigurationHandler(self, sessionID);
    // The options are read only if the service still exists after the waits above. If it does not,
    // the list of delays is empty, the loop is skipped and finish() merely releases the gate.
    // Later passes use these copies and do not go back to m_options.
    Clock *const engineClock = self ? m_options.clock : nullptr;
    // The waits between passes may run on a clock of their own; without one they use the general
    // clock.
    Clock *const sleepClock = self
        ? (m_options.micRecoveryClock ? m_options.micRecoveryClock : m_options.clock)
        : nullptr;
    const QList<double> delays = self ? m_options.micRecoveryDelays : QList<double>();
    const PcmFormat format = pcmFormat();
    qint64 attemptNumber = 0;
    std::optional<MicStartError> lastError;
    bool leftEarly = false;

    for (const double delay : delays) {
        // Checked at the start of each pass, because the recording may have ended during the
        // attempts of the previous one.
        if (cancellation.isCancelled() || !live()) {
            finish();
            co_return;
        }
        if (delay > 0) {
            // The delay is in seconds and is rounded to whole milliseconds: 0.25 becomes 250 ms. A
            // delay of 0 skips the wait altogether.
            const auto interval = std::chrono::milliseconds(qint64(std::llround(delay * 1000)));
            auto sleeping = captureSleep(*sleepClock, interval, cancellation);
            // A false result means that the sleep did not run its full length, so no further route
            // is tried.
            if (!co_await std::move(sleeping)) {
                finish();
                co_return;
            }
        }
        for (const MicRouteAttempt &attempt : attempts) {
            ++attemptNumber;
            // Each attempt gets its own generation, which makes the callbacks of the previous one
            // stale. No generation means that the gate no longer admits any, so the recovery ends.
            const std::optional<CaptureGenerationGate::Generation> generation =
                gate->beginGeneration();
            if (!generation) {
                finish();
                co_return;
            }
            // Everything the block needs is copied, since it runs on the hardware queue. The
            // replacement gets the same timeline, gate and lane as the engine before it, so its
            // audio continues the same track.
            auto building = MicrophoneEngine::performMicHardware([=] {
                return MicrophoneEngine::buildAndStartMic(attempt, format, timeline, gate, lane,
                                                          *generation, configurationChanged,
                                                          *engineClock);
            });
            const Result<MicCaptureSetup, MicStartError> built = co_await std::move(building);
            if (!built) {
                lastError = built.error();
                qCCritical(lcAudioCapture).noquote()
                    << QStringLiteral("Microphone recovery route attempt %1 failed: %2")
                           .arg(attemptNumber)
                           .arg(lastError->description());
                // The break leaves only the inner loop; leftEarly ends the outer one. Cancellation
                // comes from beginStopping(), which also sets isStopping, so live() is null
                // further down and the microphone is not marked as degraded.
                if (cancellation.isCancelled() || !live()) {
                    leftEarly = true;
                    break;
                }
                continue;
            }
            const MicCaptureSetup &replacement = built.value();
            // Locks the session without asking live(), because commitMicReplacement() checks
            // cancellation, stopping and currency itself and has to tell a retry from an
            // abandonment.
            const std::shared_ptr<Session> current = self ? recording.lock() : nullptr;
            const MicReplacementCommitAction action = current
                ? commitMicReplacement(replacement, *generation, *current, cancellation)
                : MicReplacementCommitAction::abandon;
            if (action == MicReplacementCommitAction::commit) {
                qCInfo(lcAudioCapture).noquote()
                    << QStringLiteral("Microphone capture recovered after %1 route attempt(s)")
                           .arg(attemptNumber);
                finish();
                co_return;
            }
            // The replacement is running but was not accepted, so it is closed before a retry or
            // an exit; nothing else holds it.
            auto discarding = MicrophoneEngine::performMicHardwareNoThrow(
                [replacement] { MicrophoneEngine::disposeMicCapture(replacement); });
            co_await std::move(discarding);
            if (action == MicReplacementCommitAction::abandon) {
                finish();
                co_return;
            }
            // Kept as the last error, so that the final log line has a reason even when every
            // engine started and none could be committed.
            lastError = MicStartError(MicRouteError::configurationChangedBeforeCommit());
            qCCritical(lcAudioCapture).noquote()
                << QStringLiteral("Microphone replacement changed before commit; retrying "
                                  "within the bounded recovery window");
        }
        if (leftEarly)
            break;
    }

    // Only a recording that is still running is marked. It is not ended: the system track goes on,
    // and a later device change may start another recovery. lastError is empty when there were no
    // delays and so no attempts.
    if (const std::shared_ptr<Session> current = live()) {
        current->micLifecycle.markDegraded();
        qCCritical(lcAudioCapture).noquote()
            << QStringLiteral("Microphone recovery exhausted; system capture continues: %1")
                   .arg(lastError ? lastError->description() : QString());
    }
    finish();
}

// Makes a freshly started engine the session's microphone, or says why not. It does not suspend,
// so no other handler on this thread can come between the checks and the swap. On retry or abandon
// the session is unchanged and the caller has to dispose of the setup.
MicReplacementCommitAction
AudioCaptureService::commitMicReplacement(const MicCaptureSetup &setup,
                                          CaptureGenerationGate::Generation generation,
                                          Session &session, const CancellationToken &cancellation)
{
    const MicReplacementCommitAction action = MicReplacementCommitPolicy::action(
        cancellation.isCancelled(), session.isStopping, m_session.get() == &session,
        session.micCallbackGate->isCurrent(generation));
    if (action != MicReplacementCommitAction::commit)
        return action;
    // The lifecycle is changed in a copy and stored only after the replacement has been accepted,
    // so a refusal leaves the session as it was.
    MicRecoveryLifecycle lifecycle = session.micLifecycle;
    if (!lifecycle.acceptReplacement(session.micWriter.get(), setup.engine->identity(),
                                     setup.observer.get()))
        return MicReplacementCommitAction::retry;
    if (setup.route.kind == MicBoundRoute::Kind::fallback)
        lifecycle.markFallback();
    session.micSetup = setup;
    session.micLifecycle = lifecycle;
    // Armed after the setup and the lifecycle have been stored, so a notice that follows is
    // compared with the new engine's identity.
    setup.monitor->armAfterCommit();
    MicrophoneEngine::logMicDeviceDiagnostics(*setup.engine, QStringLiteral("recovery"),
                                              QStringLiteral("success"));
    return MicReplacementCommitAction::commit;
}

// Acts on events from the stream the session holds now. Those of an earlier recording or of a
// retired stream fail one of the two identifier checks, and a stopping recording ignores them all.
void AudioCaptureService::handleSystemAudioEvent(const QUuid &sessionID, const QUuid &captureID,
                                                 const SystemAudioLifecycleEvent &event)
{
    if (!m_session || m_session->id != sessionID || m_session->isStopping)
        return;
    Session &session = *m_session;
    if (!session.systemAudioCapture || session.systemAudioCapture->id != captureID)
        return;
    // The first buffer is only logged and changes no state; nothing is logged if the stream has
    // already ended for good.
    if (event.kind == SystemAudioLifecycleEvent::Kind::firstUsableBuffer) {
        if (!session.systemAudioCapture->monitor->isTerminal())
            qCInfo(lcAudioCapture).noquote()
                << QStringLiteral("System audio received its first usable converted buffer");
        return;
    }
    // claim() is asked before the retry budget, so a failure that is not admitted does not use up
    // a retry.
    if (!event.failure || !session.systemAudioFailureAdmission.claim(captureID))
        return;
    const SystemAudioRuntimeFailure &failure = *event.failure;
    qCCritical(lcAudioCapture).noquote()
        << QStringLiteral("System audio runtime failure: %1").arg(failure.errorDescription());
    // The budget belongs to the session and is not refilled here after a successful recovery.
    if (!session.systemAudioRecoveryBudget.claimRetry(failure)) {
        // The failed stream stays until the stop; what it still delivers is kept.
        session.systemState = SystemAudioCaptureState::degraded;
        return;
    }
    // Set before the coroutine starts, because the recovery sets the final state itself and must
    // not be overwritten.
    session.systemState = SystemAudioCaptureState::recovering;
    auto cancellation = std::make_shared<CancellationSource>();
    session.systemAudioRecoveryCancellation = cancellation;
    auto recovery = recoverSystemAudio(m_session, cancellation->token());
    session.systemAudioRecoveryTask.emplace(std::move(recovery));
}

// Replaces a failed system stream with a fresh one on the same timeline. Unlike the microphone's
// recovery it makes one bounded attempt; whether another failure gets a further one is up to the
// budget in handleSystemAudioEvent(). The failed stream is drained and stopped before the new one
// is started.
QCoro::Task<> AudioCaptureService::recoverSystemAudio(std::weak_ptr<Session> recording,
                                                      CancellationToken cancellation)
{
    const QPointer<AudioCaptureService> self(this);
    const auto current = [&]() -> std::shared_ptr<Session> {
        if (!self)
            return nullptr;
        std::shared_ptr<Session> session = recording.lock();
        return isCurrent(session) ? session : nullptr;
    };
    const auto finish = [&] {
        if (const std::shared_ptr<Session> session = current()) {
            session->systemAudioRecoveryCancellation.reset();
            session->systemAudioRecoveryTask.reset();
        }
    };
    // Stricter than current(): it also refuses a recording that is stopping or a cancelled
    // recovery. It guards the steps that go on with the replacement, while finish() uses current()
    // so that the handles are cleared during a stop as well.
    const auto stillWanted = [&]() -> std::shared_ptr<Session> {
        std::shared_ptr<Session> session = current();
        if (cancellation.isCancelled() || !session || session->isStopping)
            return nullptr;
        return session;
    };

    std::shared_ptr<Session> session = current();
    if (!session || !session->systemAudioCapture) {
        finish();
        co_return;
    }
    // The new generation is taken before the old stream is touched, so that stream's callbacks are
    // stale at once. Having none means that the gate no longer admits any.
    const std::optional<CaptureGenerationGate::Generation> generation =
        session->systemCallbackGate->beginGeneration();
    if (!generation) {
        finish();
        co_return;
    }
    const QUuid sessionID = session->id;
    const std::shared_ptr<CaptureGenerationGate> gate = session->systemCallbackGate;
    const std::shared_ptr<CanonicalAudioTimelineWriter> timeline = session->systemTimelineWriter;
    // The reference is to the clock itself and not to the options, so it can be used after the
    // service has gone, as long as the clock outlives the recovery.
    Clock &clock = *m_options.clock;

    // Retire the failed generation.
    const std::shared_ptr<SystemAudioGeneration> retired =
        std::exchange(session->systemAudioCapture, nullptr);
    // The session now holds no system stream, so stop() and the destructor skip it and this
    // coroutine alone has to close the retired one. The strong reference is dropped before the
    // first wait.
    session.reset();
    retired->monitor->beginIntentionalStop();
    SystemAudioCapture::removeSystemAudioOutputs(*retired);
    auto draining = SystemAudioCapture::drainSystemAudioQueue(retired);
    co_await std::move(draining);
    auto stopping = SystemAudioCapture::stopSystemAudio(retired, clock);
    const BoundedCaptureOperationOutcome stopped = co_await std::move(stopping);
    // An old stream that did not stop properly is logged and does not keep the new one from being
    // started.
    if (stopped.kind != BoundedCaptureOperationOutcome::Kind::completed)
        qCCritical(lcAudioCapture).noquote()
            << QStringLiteral("Retired system-audio generation stop was nonfatal: %1")
                   .arg(stopped.description());
    // The recording may have ended during the two waits, in which case no new stream is opened.
    if (!stillWanted()) {
        finish();
        co_return;
    }

    // Always buildable here: the format is a plain value.
    const SystemAudioCaptureArguments arguments {sessionID,
                                                 *generation,
                                                 gate,
                                                 timeline,
                                                 pcmFormat(),
                                                 systemAudioEventHandler(self, sessionID),
                                                 &clock,
                                                 /*retryConnection=*/true};
    using Capture = std::shared_ptr<SystemAudioGeneration>;
    BoundedAsyncCaptureAttempt::Operation<Capture> operation =
        [arguments](CancellationToken operationCancellation) {
            return SystemAudioCapture::makeAndStartSystemAudioCapture(arguments,
                                                                      operationCancellation);
        };
    BoundedAsyncCaptureAttempt::DisposeLateSuccess<Capture> disposeLate = [&clock](Capture late) {
        return SystemAudioCapture::disposeSystemAudioCapture(std::move(late), clock);
    };
    // The recovery's cancellation is passed on here, so stop(), which awaits this task, can call
    // the attempt off before the time limit.
    auto attempt = BoundedAsyncCaptureAttempt::run<Capture>(
        SystemAudioCapture::startTimeout, std::move(operation), std::move(disposeLate),
        cancellation, clock);
    const BoundedAsyncCaptureAttemptOutcome<Capture> outcome = co_await std::move(attempt);
    using OutcomeKind = BoundedAsyncCaptureAttemptOutcome<Capture>::Kind;
    switch (outcome.kind) {
    case OutcomeKind::completed: {
        const Capture fresh = *outcome.value;
        // A stream that started is not necessarily still wanted. If the recording is ending, the
        // stream's generation is withdrawn and it is closed without ever entering the session.
        session = stillWanted();
        if (!session) {
            gate->invalidateIfCurrent(*generation);
            auto disposing = SystemAudioCapture::disposeSystemAudioCapture(fresh, clock);
            co_await std::move(disposing);
            break;
        }
        // The stream is stored before it is armed, because handleSystemAudioEvent() drops events
        // whose identifier does not match the stream in the session.
        session->systemAudioCapture = fresh;
        fresh->monitor->armAfterStart();
        if (fresh->monitor->canRemainActive()) {
            session->systemState = SystemAudioCaptureState::healthy;
            qCInfo(lcAudioCapture).noquote()
                << QStringLiteral("System audio fresh-stream recovery started");
            break;
        }
        // It failed between its start and now.
        session->systemState = SystemAudioCaptureState::degraded;
        // Taken out of the session before the wait, so a stop() in the meantime does not dispose
        // of the same stream as well.
        session->systemAudioCapture = nullptr;
        session.reset();
        auto disposing = SystemAudioCapture::disposeSystemAudioCapture(fresh, clock);
        co_await std::move(disposing);
        break;
    }
    // The session stays without a system stream: its track ends here while the microphone goes on.
    // The state is left alone when the recording is already stopping.
    case OutcomeKind::failed:
        gate->invalidateIfCurrent(*generation);
        if (const std::shared_ptr<Session> live = current(); live && !live->isStopping) {
            live->systemState = SystemAudioCaptureState::degraded;
            qCCritical(lcAudioCapture).noquote()
                << QStringLiteral("Fresh system-audio generation setup/start failed: %1")
                       .arg(outcome.error.errorDescription());
        }
        break;
    case OutcomeKind::timedOut:
        // invalidateIfCurrent() names this generation, so a newer one would not be affected. A
        // stream that still comes up late is closed by disposeLate.
        gate->invalidateIfCurrent(*generation);
        if (const std::shared_ptr<Session> live = current(); live && !live->isStopping) {
            live->systemState = SystemAudioCaptureState::degraded;
            qCCritical(lcAudioCapture).noquote()
                << QStringLiteral("Fresh system-audio generation setup/start timed out");
        }
        break;
    // Cancellation comes only from beginStopping(), so the recording is being taken down and its
    // state is not changed.
    case OutcomeKind::cancelled:
        gate->invalidateIfCurrent(*generation);
        break;
    }
    // Each outcome ends here, so the session's handles for this recovery are cleared whether or
    // not a stream was kept.
    finish();
}

} // namespace quenrow
