/*
 * Drives a recording from the request to start it to its delivered transcript. A start passes the
 * policy, the model check and the single-flight gate before capture runs; commitRecording() then
 * saves an open record and starts the ticker and the length cap. A stop closes the capture, saves
 * the end, transcribes, and leaves the state finished, failed or idle. While coroutines wait,
 * m_isStopping, m_autoStopInFlight and the gate keep overlapping requests out. The coordinator can
 * be destroyed during a wait, so its coroutines hold a QPointer and check it before going on.
 */
#include "recording/RecordingCoordinator.h"

#include "base/Clock.h"
#include "base/ClockSleep.h"
#include "base/Console.h"
#include "base/DateTimeText.h"
#include "base/FileSystemError.h"
#include "base/Iso8601.h"
#include "base/Logging.h"
#include "base/Uuid.h"
#include "calendar/JoinDetector.h"
#include "calendar/MeetingAppTerminationDetector.h"
#include "meetings/MeetingStore.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/paths/DataFolders.h"
#include "preferences/UserPreferences.h"
#include "recording/RecordingStartPolicy.h"
#include "recording/RecordingStopSequencer.h"
#include "speakers/MonologueDetector.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cmath>
#include <sys/stat.h>

namespace quenrow {

QUENROW_LOGGING_CATEGORY(lcRecordingCoordinator, "RecordingCoordinator")

namespace {

// One version of a file. Transcripts are written to a new file renamed into
// place, so a fresh one never shares the inode of the file it replaced.
struct FileVersion
{
    dev_t device = 0;
    ino_t inode = 0;
    timespec modified {};
    off_t size = 0;

    // timespec has no equality of its own, so its two parts are compared by hand. Time and size
    // are there for a file rewritten in place, which keeps its device and inode.
    bool operator==(const FileVersion &other) const
    {
        return device == other.device && inode == other.inode
            && modified.tv_sec == other.modified.tv_sec
            && modified.tv_nsec == other.modified.tv_nsec && size == other.size;
    }
};

// Any failure of stat, not only a missing file, reads as no version. finalizeTranscript() then has
// nothing to compare with and accepts whatever transcript is there afterwards.
std::optional<FileVersion> versionOf(const QString &path)
{
    struct stat status
    { };
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return std::nullopt;
    return FileVersion {status.st_dev, status.st_ino, status.st_mtim, status.st_size};
}

void console(const QString &text)
{
    Console::write(QStringLiteral("[Quenrow.Coordinator] ") + text);
}

QString titleOrMark(const CalendarEvent &event, const QString &mark)
{
    return event.title && !event.title->isEmpty() ? *event.title : mark;
}

// An empty identifier counts as none, so records never store "" as their calendar event. Two
// events without identifiers compare equal through this function.
std::optional<QString> identifierOf(const std::optional<CalendarEvent> &event)
{
    if (!event || event->eventIdentifier.isEmpty())
        return std::nullopt;
    return event->eventIdentifier;
}

// Deletes only the meeting's own folder: a path naming anything else (another
// folder, the recordings root, or "", which QDir reads as the working directory)
// is kept and logged.
void removeMeetingFolder(const QUuid &meetingId, const QString &folder)
{
    if (!folder.isEmpty()
        && QDir(folder) == QDir(DataFolders::recordingsDirectoryPath(meetingId))) {
        QDir(folder).removeRecursively();
        return;
    }
    qCWarning(lcRecordingCoordinator).noquote()
        << QStringLiteral("Keeping \"%1\": not the folder of meeting %2")
               .arg(folder, Uuid::toString(meetingId));
}

// Where a failed capture's audio is: the folder noted while it ran, else the
// failing file's folder, else the meeting's own; never "" (the working directory).
QString folderOfFailedCapture(const QUuid &meetingId, const std::optional<QString> &noted,
                              const CaptureFailure &error)
{
    if (noted && !noted->isEmpty())
        return *noted;
    if (error.kind == CaptureFailure::Kind::fileWriteFailed && !error.filePath.isEmpty())
        return QFileInfo(error.filePath).absolutePath();
    // Asking for the meeting's own folder can throw. The temporary path is then only a non-empty
    // name to put in the failure context; nothing is created there here.
    try {
        return DataFolders::recordingsDirectory(meetingId);
    } catch (const FileSystemError &) {
        return QDir::tempPath() + QStringLiteral("/Quenrow-") + Uuid::toString(meetingId);
    }
}

} // namespace

// Wires the capture and the application detector to this object. Both callbacks go through a
// QPointer because they are stored in services the coordinator does not own, which may still call
// them after it is gone. The detector is started last, once its callback is in place.
RecordingCoordinator::RecordingCoordinator(Services services, QObject *parent)
    : QObject(parent)
    , m_capture(services.capture)
    , m_transcriber(services.transcriber)
    , m_store(services.store)
    , m_webhookDispatcher(services.webhookDispatcher)
    , m_apiServer(services.apiServer)
    , m_speakerTrackers(services.speakerTrackers)
    , m_makeNudgePanel(std::move(services.makeNudgePanel))
    , m_checks(std::move(services.checks))
    , m_preferences(services.preferences)
    , m_clock(services.clock)
{
    const QPointer<RecordingCoordinator> self(this);
    m_capture.setOnRuntimeCaptureFailure(
        [self](const QUuid &meetingId, const CaptureFailure &failure) {
            if (self)
                self->handleRuntimeCaptureFailure(meetingId, failure);
        });
    MeetingAppTerminationDetector &detector = services.meetingAppTerminationDetector;
    detector.onMeetingAppTerminated = [self] {
        if (self)
            self->handleMeetingAppTerminated();
    };
    detector.start();
}

RecordingCoordinator::~RecordingCoordinator()
{
    // The coordinator lives as long as the process; tests end it with waits pending,
    // whose frames would otherwise never end.
    m_destroying = true;
    // Cancelling can resume the waiting coroutine right inside cancel(). The QPointer it holds is
    // still set at that moment, because QObject clears it only after this destructor body, so
    // m_destroying has to be true before either cancel.
    if (auto clear = std::move(m_finishedClearTask))
        clear->cancel();
    if (auto hardMax = std::move(m_hardMaxTask))
        hardMax->cancel();
}

// The new state is stored before the signal, so a slot reading it back sees the same value. A
// pointer obtained earlier from m_state.as() no longer describes the current state after this
// call; callers copy the fields they need first.
void RecordingCoordinator::setState(const RecordingState &state)
{
    m_state = state;
    Q_EMIT stateChanged(m_state);
}

void RecordingCoordinator::setCurrentSizes(const CaptureSizes &sizes)
{
    m_currentSizes = sizes;
    Q_EMIT currentSizesChanged(m_currentSizes);
}

void RecordingCoordinator::setMicLevel(float level)
{
    m_micLevel = level;
    Q_EMIT micLevelChanged(m_micLevel);
}

void RecordingCoordinator::setMicrophoneCaptureState(MicrophoneCaptureState state)
{
    m_microphoneCaptureState = state;
    Q_EMIT microphoneCaptureStateChanged(m_microphoneCaptureState);
}

void RecordingCoordinator::setSystemAudioCaptureState(SystemAudioCaptureState state)
{
    m_systemAudioCaptureState = state;
    Q_EMIT systemAudioCaptureStateChanged(m_systemAudioCaptureState);
}

void RecordingCoordinator::setCaptureStartFailureMessage(const std::optional<QString> &message)
{
    m_captureStartFailureMessage = message;
    Q_EMIT captureStartFailureMessageChanged(m_captureStartFailureMessage);
}

void RecordingCoordinator::dismissCaptureStartFailure()
{
    setCaptureStartFailureMessage(std::nullopt);
}

// Built on first use with default settings. startSizeTicker() puts in the user's settings before
// each recording's ticks begin.
MonologueDetector &RecordingCoordinator::monologueDetector()
{
    if (!m_monologueDetector)
        m_monologueDetector =
            std::make_unique<MonologueDetector>(MonologueDetector::Config::defaults());
    return *m_monologueDetector;
}

// The panel is made once and then reused. The factory is called without a check, so the services
// must supply one.
NudgePanel &RecordingCoordinator::monologueWindow()
{
    if (!m_monologueWindow)
        m_monologueWindow = m_makeNudgePanel();
    return *m_monologueWindow;
}

// Ends everything that runs alongside a recording: ticker, auto-stop monitor, length cap and
// nudge. It destroys the timer whose callback runs tick(), so tick() must not reach it directly;
// automatic stops are queued for that reason. It also runs before a new start, to clear leftovers,
// and does no harm when nothing is active.
void RecordingCoordinator::stopSizeTicker()
{
    m_sizeTicker.reset();
    m_autoStopMonitor.reset();
    if (m_hardMaxTask) {
        // The cap's task wakes inside cancel() and ends without effect.
        auto hardMax = std::move(m_hardMaxTask);
        hardMax->cancel();
    }
    monologueWindow().hide();
    monologueDetector().resetForNewSession();
}

// Returns sizes and both capture states to their resting values, so a result or an idle state does
// not go on showing the figures of the last tick.
void RecordingCoordinator::resetCaptureIndicators()
{
    setCurrentSizes({});
    setMicrophoneCaptureState(MicrophoneCaptureState::healthy);
    setSystemAudioCaptureState(SystemAudioCaptureState::healthy);
}

// Gives up quietly when the diarization model is missing, since a recording works without a
// tracker. An enrolled sample is reason enough to run one even with the nudge off, because
// transcribeStopped() also hands the tracker to the transcription.
void RecordingCoordinator::prepareSpeakerTracker()
{
    std::optional<std::vector<float>> samples;
    if (m_checks.readEnrollment)
        samples = m_checks.readEnrollment();
    if (!m_checks.diarizationModelInstalled || !m_checks.diarizationModelInstalled())
        return;
    if (!m_preferences.monologueNudgeEnabled() && !samples)
        return;

    std::shared_ptr<SpeakerTracking> tracker = m_speakerTrackers.makeSpeakerTracker();
    const QPointer<RecordingCoordinator> self(this);
    // With a sample the detector is told which party speaks; without one it only learns of changes
    // between numbered speakers. Just one of the two callbacks is connected at first.
    if (samples) {
        tracker->onPartyChange = [self](std::optional<Party> party) {
            if (self)
                self->monologueDetector().currentPartyChanged(party, self->m_clock.now());
        };
    } else {
        listenToSpeakerChanges(*tracker);
    }
    m_speakerTracker = tracker;
    // The number identifies this start. If it is 5 here and the tracker is torn down meanwhile,
    // the member has moved past 5 when the start returns, and startSpeakerTracker() knows its
    // result is out of date.
    const quint64 generation = ++m_speakerTrackerGeneration;
    // The sink is attached while the tracker is still starting and before startRecordingNow()
    // starts the capture. A failed tracker start therefore has to take the sink off again.
    m_speakerTrackerSinkToken = m_capture.addMicSink(tracker->micSink());
    m_speakerTrackerStarting = true;
    // Runs on by itself; what it finds when its start returns decides what it does.
    startSpeakerTracker(self, std::move(tracker), generation, std::move(samples));
}

// Used for a tracker without a sample, and later by startSpeakerTracker() for one whose sample
// matched no voice. The callback holds a QPointer, as the tracker is shared and may outlive the
// coordinator.
void RecordingCoordinator::listenToSpeakerChanges(SpeakerTracking &tracker)
{
    const QPointer<RecordingCoordinator> self(this);
    tracker.onSpeakerChange = [self](std::optional<int> slot) {
        if (self)
            self->monologueDetector().currentSpeakerChanged(slot, self->m_clock.now());
    };
}

// Nobody awaits this coroutine, so its arguments are taken by value and live in its own frame. The
// shared pointer keeps the tracker alive until its start returns, even if the coordinator has
// dropped it by then.
QCoro::Task<> RecordingCoordinator::startSpeakerTracker(QPointer<RecordingCoordinator> self,
                                                        std::shared_ptr<SpeakerTracking> tracker,
                                                        quint64 generation,
                                                        std::optional<std::vector<float>> samples)
{
    // Noted now because the sample is moved into start() on the next line and can't be asked
    // afterwards.
    const bool withSample = samples.has_value();
    auto start = tracker->start(std::move(samples));
    const Result<void, QString> started = co_await std::move(start);

    // A live coordinator is not enough: it may already be running a tracker for a later recording,
    // which only the generation tells apart.
    const bool current = self && self->m_speakerTrackerGeneration == generation;
    if (!current) {
        // Torn down or replaced while it started: nobody else will stop it.
        tracker->stop();
        co_return;
    }
    self->m_speakerTrackerStarting = false;
    if (!started.ok()) {
        qCCritical(lcRecordingCoordinator).noquote()
            << "SpeakerTracker failed to start (recording continues without diarization):"
            << started.error();
        // The recording goes on without this tracker. Its sink comes off first, so the capture no
        // longer feeds it when it is stopped.
        if (self->m_speakerTrackerSinkToken) {
            self->m_capture.removeMicSink(*self->m_speakerTrackerSinkToken);
            self->m_speakerTrackerSinkToken.reset();
        }
        tracker->stop();
        self->m_speakerTracker.reset();
        ++self->m_speakerTrackerGeneration;
        co_return;
    }
    // A sample that bound no voice leaves the tracker without party changes; the
    // nudge would never fire, so let it count speaker turns as without a sample.
    if (withSample && !tracker->hasActiveEnrollment()
        && self->m_preferences.monologueNudgeEnabled()) {
        qCInfo(lcRecordingCoordinator).noquote()
            << "SpeakerTracker has no enrolled voice bound (enrollmentBindFailed="
                + QString::fromLatin1(tracker->enrollmentBindFailed() ? "true" : "false")
                + "); talk-time nudge counts speaker turns instead";
        self->listenToSpeakerChanges(*tracker);
    }
}

// Can be called at any time, also with no tracker at all. Raising the generation makes a start
// still under way count as out of date. It may go up twice in one call, which is harmless as it is
// only compared for equality.
void RecordingCoordinator::tearDownSpeakerTracker()
{
    if (m_speakerTrackerStarting) {
        m_speakerTrackerStarting = false;
        ++m_speakerTrackerGeneration;
    }
    // The sink is taken off before the tracker stops, so no more microphone audio is sent to a
    // tracker that has ended.
    detachSpeakerTrackerSink();
    if (m_speakerTracker) {
        m_speakerTracker->stop();
        m_speakerTracker.reset();
        ++m_speakerTrackerGeneration;
    }
}

// Separate from the full teardown because a stop needs the audio feed gone at once, while the
// transcription still reads the tracker's labels. The reset token makes a second call do nothing.
void RecordingCoordinator::detachSpeakerTrackerSink()
{
    if (!m_speakerTrackerSinkToken)
        return;
    m_capture.removeMicSink(*m_speakerTrackerSinkToken);
    m_speakerTrackerSinkToken.reset();
}

// --- Stopping and finalising ---------------------------------------------------

QCoro::Task<> RecordingCoordinator::stopRecording()
{
    // A stop can come from the user, the auto-stop, the length cap or a capture failure. The first
    // one to get here wins, and the others return without effect.
    const auto *recording = m_state.as<RecordingState::Recording>();
    if (!recording || m_isStopping)
        co_return;
    m_isStopping = true;
    // Copied because the recording pointer looks into m_state, which is replaced further down.
    const QUuid meetingId = recording->meetingId;
    const QDateTime startedAt = recording->startedAt;

    // Runs before the first wait, so no tick and no cap fires while the capture is being closed.
    stopSizeTicker();
    if (onRecordingStopRequested)
        onRecordingStopRequested(meetingId);
    // Asked before the capture is closed, because a failed stop returns an error instead of the
    // folder and the failure state still needs to say where the audio is.
    const std::optional<QString> notedDirectory = m_capture.recordingDirectory();

    // The app can end while a stop awaits; after each wait nothing of a destroyed
    // coordinator is touched.
    const QPointer<RecordingCoordinator> self(this);
    auto closing = closeCaptureDraining(meetingId);
    const Result<QString, CaptureFailure> closed = co_await std::move(closing);
    if (gone(self))
        co_return;
    if (!closed.ok()) {
        finishAfterCaptureStopFailure(meetingId, startedAt, notedDirectory, closed.error());
        co_return;
    }
    const QString directory = closed.value();

    // Only the audio feed ends here. The tracker itself stays for transcribeStopped(), which tears
    // it down once its labels have been read.
    detachSpeakerTrackerSink();
    const QDateTime endedAt = m_clock.now();
    setState(RecordingState::transcribing(meetingId, m_clock.now()));
    // The end is saved before the transcription begins. If the process dies while transcribing,
    // the record already counts as closed and AbandonedRecordings::closeAll() passes over it at
    // the next launch.
    Meeting record = recordOrUntitled(meetingId, startedAt, std::nullopt, std::nullopt);
    record.endedAt = endedAt;
    saveRecord(record);
    // From here transcribeStopped() owns the rest of the stop, including setting m_isStopping back
    // to false.
    auto finishing =
        transcribeStopped(meetingId, startedAt, endedAt, record.calendarEventId, directory);
    co_await std::move(finishing);
}

// Gives the sequencer two steps, stopping the capture and draining the live transcript. The
// outcome is that of the capture, since the drain returns no value. Shared by stopRecording() and
// closeForQuit().
QCoro::Task<Result<QString, CaptureFailure>>
RecordingCoordinator::closeCaptureDraining(QUuid meetingId)
{
    const QPointer<RecordingCoordinator> self(this);
    using Closed = Result<QString, CaptureFailure>;
    auto closing = RecordingStopSequencer::closeCaptureThenDrain<Closed>(
        [this] { return m_capture.stop(); },
        [self, meetingId] { return drainLiveTranscript(self, meetingId); });
    co_return co_await std::move(closing);
}

// A stop cut short for quitting: the capture is closed and the record gets its end, but nothing is
// transcribed and the state is left at recording. With the end saved, the next launch does not
// take the meeting for an abandoned one. It does nothing if a stop is already under way.
QCoro::Task<> RecordingCoordinator::closeForQuit()
{
    const auto *recording = m_state.as<RecordingState::Recording>();
    if (!recording || m_isStopping)
        co_return;
    m_isStopping = true;
    const QUuid meetingId = recording->meetingId;
    const QDateTime startedAt = recording->startedAt;

    stopSizeTicker();
    if (onRecordingStopRequested)
        onRecordingStopRequested(meetingId);
    const QPointer<RecordingCoordinator> self(this);
    auto closing = closeCaptureDraining(meetingId);
    const Result<QString, CaptureFailure> closed = co_await std::move(closing);
    if (gone(self))
        co_return;
    // A failed close still leaves the audio written so far, and the record its end.
    if (!closed.ok())
        qCCritical(lcRecordingCoordinator).noquote()
            << QStringLiteral("Capture stop failed for %1 at quit: %2")
                   .arg(Uuid::toString(meetingId), closed.error().description);
    detachSpeakerTrackerSink();
    // Reached after a failed close as well. If the store has no record, an untitled one is built,
    // so the audio on disk still gets an entry.
    Meeting record = recordOrUntitled(meetingId, startedAt, std::nullopt, std::nullopt);
    record.endedAt = m_clock.now();
    saveRecord(record);
    qCInfo(lcRecordingCoordinator).noquote()
        << QStringLiteral("Closed recording %1 for quit, without a transcript")
               .arg(Uuid::toString(meetingId));
    m_isStopping = false;
}

// Works through the recordings one after another, each going through the same path as a live stop.
// The list is taken by value, because it has to last across the waits.
QCoro::Task<> RecordingCoordinator::transcribeRecovered(QList<RecoveredRecording> recordings)
{
    const QPointer<RecordingCoordinator> self(this);
    for (const RecoveredRecording &recovered : recordings) {
        // Launch hands these over before anything can start a recording, and a start
        // is refused while one transcribes; between two of them no event runs.
        if (gone(self) || m_isStopping || m_state.is<RecordingState::Recording>())
            co_return;
        // Plays the part stopRecording() plays for a live recording: transcribeStopped() expects
        // the flag set and the state at transcribing, and clears the flag at its end. That is why
        // the check at the top of the loop passes again for the next recording.
        m_isStopping = true;
        setState(RecordingState::transcribing(recovered.meetingId, m_clock.now()));
        auto finishing =
            transcribeStopped(recovered.meetingId, recovered.startedAt, recovered.endedAt,
                              recovered.calendarEventId, recovered.directory);
        co_await std::move(finishing);
    }
}

// Second half of a stop, for live and recovered recordings alike. It ends in one of three ways:
// failed with a retry possible, deleted as empty and idle, or finished. Except when the
// coordinator is gone, every way out clears m_isStopping as its last step.
QCoro::Task<> RecordingCoordinator::transcribeStopped(QUuid meetingId, QDateTime startedAt,
                                                      QDateTime endedAt,
                                                      std::optional<QString> calendarEventId,
                                                      QString directory)
{
    const QPointer<RecordingCoordinator> self(this);
    // The tracker stays alive until the transcription has read its labels.
    const std::shared_ptr<SpeakerTracking> tracker = m_speakerTracker;
    auto finalizing = finalizeTranscript(meetingId, startedAt, endedAt, calendarEventId, directory,
                                         tracker.get());
    const Result<Finalized, QString> finalized = co_await std::move(finalizing);
    if (gone(self))
        co_return;

    // Torn down before the outcome is looked at, so each of the ways out below leaves no tracker
    // behind for the next recording.
    tearDownSpeakerTracker();
    if (!finalized.ok()) {
        qCCritical(lcRecordingCoordinator).noquote()
            << QStringLiteral("Transcription failed for %1: %2")
                   .arg(Uuid::toString(meetingId), finalized.error());
        resetCaptureIndicators();
        setState(stateAfterTranscription(meetingId, directory, startedAt, endedAt, calendarEventId,
                                         false, finalized.error(), m_clock.now()));
        m_isStopping = false;
        co_return;
    }
    // Not a failure: both tracks were too small to hold anything. Folder and record go, and the
    // state returns to idle without showing a result.
    if (finalized.value() == Finalized::capturedNothing) {
        cleanUpEmptyRecording(
            meetingId, directory,
            QStringLiteral("Cleaning up empty recording %1: no meaningful audio captured")
                .arg(Uuid::toString(meetingId)));
        resetCaptureIndicators();
        setState(RecordingState::idle());
        m_isStopping = false;
        co_return;
    }
    // The file is checked once more, as it could have disappeared while the webhooks were being
    // notified. Without it the state is a failure that can be retried, not finished.
    setState(stateAfterTranscription(meetingId, directory, startedAt, endedAt, calendarEventId,
                                     transcriptIsPersisted(directory), std::nullopt,
                                     m_clock.now()));
    resetCaptureIndicators();
    // Only a finished result clears itself. A failed one stays until it is retried, dismissed or
    // replaced.
    if (m_state.is<RecordingState::Finished>())
        scheduleFinishedAutoClear(meetingId);
    m_isStopping = false;
}

// Returns at once when nobody has registered for the end of the capture. It takes a QPointer
// rather than using the object, since the sequencer may call it after the coordinator has gone.
QCoro::Task<> RecordingCoordinator::drainLiveTranscript(QPointer<RecordingCoordinator> self,
                                                        QUuid meetingId)
{
    if (gone(self) || !self->onRecordingCaptureStopped)
        co_return;
    auto drain = self->onRecordingCaptureStopped(meetingId);
    co_await std::move(drain);
}

// Runs the transcription, checks that it left a new file, saves the record and tells the webhooks.
// A live stop and a retry share it. It changes neither m_state nor m_isStopping; that is left to
// the caller, which reads the outcome from the result.
QCoro::Task<Result<RecordingCoordinator::Finalized, QString>>
RecordingCoordinator::finalizeTranscript(QUuid meetingId, QDateTime startedAt, QDateTime endedAt,
                                         std::optional<QString> calendarEventId, QString directory,
                                         const PartySource *speakerTracker)
{
    const QPointer<RecordingCoordinator> self(this);
    const auto ended = [] {
        return Failure {QStringLiteral("The app ended before the transcript was final.")};
    };
    // A transcript from an earlier run must not pass for this one's.
    const QString transcriptPath = directory + QStringLiteral("/transcript.json");
    const std::optional<FileVersion> earlier = versionOf(transcriptPath);
    auto transcribing = m_transcriber.transcribe(meetingId, startedAt, endedAt, calendarEventId,
                                                 directory, speakerTracker);
    const Result<void, QString> transcribed = co_await std::move(transcribing);
    if (gone(self))
        co_return ended();
    if (!transcribed.ok())
        co_return Failure {transcribed.error()};
    // Success reported by the transcriber is not enough. The file must exist, hold something and
    // differ from the one noted before. If a retry leaves the old transcript untouched, both
    // versions match and this fails; with no earlier file only the first check counts.
    if (!transcriptIsPersisted(directory) || (earlier && versionOf(transcriptPath) == earlier))
        co_return Failure {description(TranscriptFinalizationError::missingPersistedTranscript)};

    // Read from the store again instead of being carried through the wait, so changes made to the
    // record during the transcription are kept.
    Meeting record = recordOrUntitled(meetingId, startedAt, endedAt, calendarEventId);
    record.endedAt = endedAt;
    record.transcribedAt = m_clock.now();
    record.transcriptEngine = transcriptEngine;
    saveRecord(record);

    // An empty recording is deleted next: nobody is to be told about its transcript.
    if (recordingCapturedNothing(directory))
        co_return Finalized::capturedNothing;

    // The server has to be started before its port is asked for, because that port goes out with
    // each notification.
    auto starting = m_apiServer.start();
    co_await std::move(starting);
    if (gone(self))
        co_return ended();
    const std::optional<int> port = m_apiServer.port();
    // Without a port there is nothing to notify with, but the transcript is already saved, so this
    // still counts as success.
    if (!port)
        co_return Finalized::delivered;
    auto notifying = m_webhookDispatcher.notifyTranscriptFinalized(meetingId, *port);
    const QList<QUuid> accepted = co_await std::move(notifying);
    if (gone(self))
        co_return ended();
    // A second save, only when some consumer accepted. The first one came before the notification,
    // so a consumer that asks for the meeting at once finds it transcribed.
    if (!accepted.isEmpty()) {
        for (const QUuid &consumer : accepted)
            record.deliveredTo << Uuid::toString(consumer);
        saveRecord(record);
    }
    co_return Finalized::delivered;
}

// Ends a stop whose capture did not close properly. No transcription is tried; the state becomes a
// failure that retryFailedTranscription() refuses, as its kind is captureIncomplete.
void RecordingCoordinator::finishAfterCaptureStopFailure(
    const QUuid &meetingId, const QDateTime &startedAt,
    const std::optional<QString> &notedDirectory, const CaptureFailure &error)
{
    tearDownSpeakerTracker();
    qCCritical(lcRecordingCoordinator).noquote()
        << QStringLiteral("Capture stop failed: %1").arg(error.description);
    const QDateTime endedAt = m_clock.now();
    std::optional<QString> calendarEventId;
    // Only an existing record is given its end. Its calendar event is picked up for the failure
    // context; without a record the context has none.
    if (std::optional<Meeting> record = m_store.meeting(meetingId)) {
        calendarEventId = record->calendarEventId;
        record->endedAt = endedAt;
        saveRecord(*record);
    }
    resetCaptureIndicators();
    setState(stateAfterCaptureStopFailure(meetingId, startedAt, endedAt, calendarEventId,
                                          notedDirectory, error));
    m_isStopping = false;
}

// Removes the audio folder first and the record second. A folder that is not the meeting's own is
// kept, and the record is deleted all the same. A record that is already gone ends the work
// quietly.
void RecordingCoordinator::cleanUpEmptyRecording(const QUuid &meetingId, const QString &directory,
                                                 const QString &logLine)
{
    qCInfo(lcRecordingCoordinator).noquote() << logLine;
    removeMeetingFolder(meetingId, directory);
    const std::optional<Meeting> record = m_store.meeting(meetingId);
    if (!record)
        return;
    const Result<void, MeetingStore::Error> deleted = m_store.deleteMeeting(*record);
    if (!deleted.ok())
        qCInfo(lcRecordingCoordinator).noquote()
            << QStringLiteral("Could not delete the record of meeting %1: %2")
                   .arg(Uuid::toString(meetingId), deleted.error().description());
}

// A failed save is only logged. Callers get no sign of it, so recording, stopping and transcribing
// go on whether or not the record reached the store.
void RecordingCoordinator::saveRecord(const Meeting &meeting)
{
    const Result<void, MeetingStore::Error> saved = m_store.save(meeting);
    if (!saved.ok())
        qCInfo(lcRecordingCoordinator).noquote()
            << QStringLiteral("Could not save the record of meeting %1: %2")
                   .arg(Uuid::toString(meeting.id), saved.error().description());
}

Meeting RecordingCoordinator::recordOrUntitled(const QUuid &meetingId, const QDateTime &startedAt,
                                               const std::optional<QDateTime> &endedAt,
                                               const std::optional<QString> &calendarEventId) const
{
    if (std::optional<Meeting> stored = m_store.meeting(meetingId))
        return *stored;
    Meeting meeting;
    meeting.id = meetingId;
    meeting.title = untitledMeetingTitle;
    meeting.startedAt = startedAt;
    meeting.endedAt = endedAt;
    meeting.calendarEventId = calendarEventId;
    return meeting;
}

// An empty file does not count, so a transcript that was created but never filled is treated like
// a missing one.
bool RecordingCoordinator::transcriptIsPersisted(const QString &directory)
{
    const QFileInfo transcript(directory + QStringLiteral("/transcript.json"));
    return transcript.isFile() && transcript.size() > 0;
}

bool RecordingCoordinator::recordingCapturedNothing(const QString &directory)
{
    // A missing or unreadable track reads as 0 bytes.
    const auto bytes = [&directory](const char *name) {
        const QFileInfo track(directory + QLatin1Char('/') + QLatin1String(name));
        return track.isFile() ? track.size() : 0;
    };
    // Both tracks have to be below the limit. A silent microphone next to a full system track is
    // still a recording worth keeping.
    return bytes("mic.wav") < emptyTrackBytes && bytes("system.wav") < emptyTrackBytes;
}

// A persisted transcript wins over any failure text. Otherwise the given text is used, or the one
// for a missing transcript when it is absent or empty, so the user never gets a blank message.
RecordingState RecordingCoordinator::stateAfterTranscription(
    const QUuid &meetingId, const QString &directory, const QDateTime &startedAt,
    const QDateTime &endedAt, const std::optional<QString> &calendarEventId,
    bool transcriptPersisted, const std::optional<QString> &failureDescription, const QDateTime &at)
{
    if (transcriptPersisted)
        return RecordingState::finished(meetingId, at);
    const QString message = failureDescription && !failureDescription->isEmpty()
        ? *failureDescription
        : description(TranscriptFinalizationError::missingPersistedTranscript);
    return RecordingState::transcriptionFailed({meetingId, directory, startedAt, endedAt,
                                                calendarEventId, message,
                                                RecordingFailureKind::transcriptionRetryable});
}

// The kind is captureIncomplete, which keeps the audio's folder in the context but rules out the
// retry offered after a failed transcription.
RecordingState RecordingCoordinator::stateAfterCaptureStopFailure(
    const QUuid &meetingId, const QDateTime &startedAt, const QDateTime &endedAt,
    const std::optional<QString> &calendarEventId, const std::optional<QString> &directory,
    const CaptureFailure &error)
{
    const QString folder = folderOfFailedCapture(meetingId, directory, error);
    return RecordingState::transcriptionFailed({meetingId, folder, startedAt, endedAt,
                                                calendarEventId, error.description,
                                                RecordingFailureKind::captureIncomplete});
}

void RecordingCoordinator::scheduleFinishedAutoClear(const QUuid &meetingId)
{
    // An older clearing wakes now and, finding another result, leaves it alone.
    if (auto previous = std::move(m_finishedClearTask))
        previous->cancel();
    m_finishedClearTask = std::make_unique<CancellationSource>();
    clearFinishedLater(this, m_clock, m_finishedClearTask->token(), meetingId);
}

// Sleeps, then returns to idle, unless something else has taken the place of this result. The
// result of the wait is not looked at: a cancelled wait goes through the same checks. The clock is
// held by reference and has to outlive the wait.
QCoro::Task<> RecordingCoordinator::clearFinishedLater(QPointer<RecordingCoordinator> self,
                                                       Clock &clock, CancellationToken token,
                                                       QUuid meetingId)
{
    auto sleeping = sleepFor(clock, finishedClearDelay, token);
    co_await std::move(sleeping);
    // Both checks are needed. While the destructor cancels this wait the QPointer is still set,
    // and only m_destroying shows that the object is going away.
    if (!self || self->m_destroying)
        co_return;
    // The meeting is compared too, so a timer left from one meeting can't clear the result of the
    // next.
    const auto *finished = self->m_state.as<RecordingState::Finished>();
    if (finished && finished->meetingId == meetingId)
        self->setState(RecordingState::idle());
}

// --- Starting, arming and retrying -----------------------------------------------

bool RecordingCoordinator::isModelInstalled() const
{
    // A check that was not supplied counts as not installed. The diarization model is required
    // only while the nudge is on, as the nudge depends on the tracker; prepareSpeakerTracker()
    // otherwise treats it as optional.
    if (!m_checks.speechModelInstalled || !m_checks.speechModelInstalled())
        return false;
    if (!m_preferences.monologueNudgeEnabled())
        return true;
    return m_checks.diarizationModelInstalled && m_checks.diarizationModelInstalled();
}

bool RecordingCoordinator::hasAutoRecordConsent() const
{
    return m_preferences.defaults().boolValue(autoRecordConsentKey);
}

void RecordingCoordinator::grantAutoRecordConsent()
{
    grantAutoRecordConsent(m_preferences.defaults());
}

// Written only when not yet given, so repeated starts don't touch the settings again. Nothing here
// ever takes the consent back.
void RecordingCoordinator::grantAutoRecordConsent(UserDefaults &defaults)
{
    if (!defaults.boolValue(autoRecordConsentKey))
        defaults.setValue(autoRecordConsentKey, true);
}

// Takes a request through its checks, starts the capture and then either commits, discards or
// fails the start. m_state stays as it was until one of these, so for that time only the gate
// shows that a start is running. Each way on from the gate must reach finish(), or later starts
// would be refused.
QCoro::Task<> RecordingCoordinator::startRecordingNow(std::optional<CalendarEvent> event,
                                                      bool userInitiated)
{
    console(QStringLiteral("startRecordingNow called, userInitiated=%1, current state=%2")
                .arg(QLatin1String(userInitiated ? "YES" : "NO"), m_state.describe()));
    // Asking to record is the user's consent to recording on this computer.
    if (userInitiated)
        grantAutoRecordConsent();
    if (!RecordingStartPolicy::allows(m_state)) {
        console(QStringLiteral("capture or transcription already active, ignoring start"));
        co_return;
    }
    if (!isModelInstalled()) {
        console(QStringLiteral("model not installed, invoking install sheet callback"));
        if (userInitiated) {
            // Remembered with its event so resumeAfterModelInstall() can go on from here. An
            // automatic start leaves no request, and no install sheet appears unasked.
            m_modelInstallRequest = ModelInstallRequest {false, event};
            if (onModelInstallNeeded)
                onModelInstallNeeded();
        }
        co_return;
    }
    // The state check above can't catch a second request during the wait for the capture, because
    // the state has not changed yet. This one does.
    const std::optional<QUuid> token = m_captureStartGate.begin();
    if (!token) {
        qCInfo(lcRecordingCoordinator).noquote()
            << "Capture start already in progress; ignoring duplicate request";
        co_return;
    }
    // A start that got this far replaces any remembered request; otherwise a later install would
    // start a second recording.
    m_modelInstallRequest.reset();
    setCaptureStartFailureMessage(std::nullopt);
    // Comes before the tracker is prepared: it resets the talk-time detector, which must not wipe
    // what the new tracker reports.
    stopSizeTicker();
    prepareSpeakerTracker();
    console(QStringLiteral("proceeding to capture.start"));

    const QUuid meetingId = QUuid::createUuid();
    // Taken before the wait, so the start time does not include however long the capture needs to
    // get going.
    const QDateTime startedAt = m_clock.now();
    setSystemAudioCaptureState(SystemAudioCaptureState::healthy);
    // The app can end while capture starts; nothing of a destroyed coordinator is
    // touched after a wait.
    const QPointer<RecordingCoordinator> self(this);
    auto starting = m_capture.start(meetingId, userInitiated);
    const std::optional<CaptureFailure> startFailure = co_await std::move(starting);
    if (gone(self))
        co_return;
    // The tracker was prepared before the capture, so failStart() also has to tear it down.
    if (startFailure) {
        auto failing = failStart(*token, meetingId, startedAt, event, userInitiated,
                                 m_capture.recordingDirectory(), *startFailure);
        co_await std::move(failing);
        co_return;
    }
    // The start can succeed and writing to disk fail right after. Such a capture is closed here,
    // with its folder noted first, and treated as a failed start before anything is shown as
    // recording.
    if (const std::optional<CaptureFailure> writeFailure = m_capture.currentWriteFailure()) {
        const std::optional<QString> directory = m_capture.recordingDirectory();
        auto stopping = m_capture.stop();
        co_await std::move(stopping);
        if (gone(self))
            co_return;
        auto failing =
            failStart(*token, meetingId, startedAt, event, userInitiated, directory, *writeFailure);
        co_await std::move(failing);
        co_return;
    }
    // Arming or disarming during the wait has withdrawn this start. The capture is running
    // nevertheless and has to be stopped again.
    if (!m_captureStartGate.shouldCommit(*token)) {
        auto discarding = discardStart(*token, meetingId, startedAt, event);
        co_await std::move(discarding);
        co_return;
    }
    console(QStringLiteral("capture.start succeeded, transitioning to .recording"));
    const Meeting record = startRecord(meetingId, startedAt, event, std::nullopt);
    // Without an end date the calendar rule of the auto-stop stays off; the other rules still
    // apply.
    std::optional<QDateTime> scheduledEnd;
    if (event && event->hasEndDate())
        scheduledEnd = event->endDate;
    commitRecording(meetingId, startedAt, record.title, record.calendarEventId, scheduledEnd);
    // Released after the state has become recording, so there is no moment at which neither the
    // gate nor the state would refuse another start.
    m_captureStartGate.finish(*token);
}

// Undoes a start that was withdrawn while the capture was starting. If the capture closes well,
// its audio is deleted and no record is ever saved. If it does not, whatever was written is kept
// and shown as a failure.
QCoro::Task<> RecordingCoordinator::discardStart(QUuid token, QUuid meetingId, QDateTime startedAt,
                                                 std::optional<CalendarEvent> event)
{
    const std::optional<QString> directory = m_capture.recordingDirectory();
    const QPointer<RecordingCoordinator> self(this);
    auto stopping = m_capture.stop();
    const Result<QString, CaptureFailure> stopped = co_await std::move(stopping);
    if (gone(self))
        co_return;
    if (stopped.ok()) {
        tearDownSpeakerTracker();
        // Nobody will see this recording: its few seconds of audio go with it, so no
        // folder without a record is left behind.
        removeMeetingFolder(meetingId, stopped.value());
        // Works from the current state, not from the one at the start, because arming or disarming
        // has changed it during the wait.
        setState(RecordingStartCleanup::stateAfterCancelledStart(m_state));
        m_captureStartGate.finish(token);
        co_return;
    }
    const QDateTime endedAt = m_clock.now();
    // The audio is kept in this case, so it gets a record, already closed with an end.
    saveRecord(startRecord(meetingId, startedAt, event, endedAt));
    tearDownSpeakerTracker();
    resetCaptureIndicators();
    setState(stateAfterCaptureStopFailure(meetingId, startedAt, endedAt, identifierOf(event),
                                          directory, stopped.error()));
    m_captureStartGate.finish(token);
}

// Sorts a failed start into three cases: audio may be on disk, so a closed record is saved;
// nothing was recorded and the start still counts, so the message is shown; or the start was
// withdrawn and no message appears. Whichever it is, the gate is released at the end unless the
// coordinator is gone.
QCoro::Task<> RecordingCoordinator::failStart(QUuid token, QUuid meetingId, QDateTime startedAt,
                                              std::optional<CalendarEvent> event,
                                              bool userInitiated,
                                              std::optional<QString> notedDirectory,
                                              CaptureFailure error)
{
    console(QStringLiteral("capture.start failed: %1").arg(error.description));
    tearDownSpeakerTracker();
    const QDateTime endedAt = m_clock.now();
    const std::optional<RecordingState> recoverable = stateAfterCaptureStartFailure(
        meetingId, startedAt, endedAt, identifierOf(event), notedDirectory, error);
    if (recoverable) {
        saveRecord(startRecord(meetingId, startedAt, event, endedAt));
        resetCaptureIndicators();
        // The failure is offered together with whether the start still counts, since the user may
        // have armed or disarmed in the meantime.
        setState(RecordingStartCleanup::stateAfterRecoverableFailure(
            m_state, m_captureStartGate.shouldCommit(token), *recoverable));
    } else if (m_captureStartGate.shouldCommit(token)) {
        // The state is set back before the alert opens, so the rest of the interface does not wait
        // for the user to close it.
        setState(RecordingState::idle());
        setSystemAudioCaptureState(SystemAudioCaptureState::healthy);
        setCaptureStartFailureMessage(error.description);
        if (userInitiated && showCaptureErrorAlert) {
            // The gate stays held while the alert is open, which can outlast the app.
            const QPointer<RecordingCoordinator> self(this);
            auto alerting = showCaptureErrorAlert(error);
            co_await std::move(alerting);
            if (gone(self))
                co_return;
        }
    } else {
        setState(RecordingStartCleanup::stateAfterCancelledStart(m_state));
    }
    m_captureStartGate.finish(token);
}

// Builds the record without saving it. An event without a usable title gets the default one, made
// from the start time.
Meeting RecordingCoordinator::startRecord(const QUuid &meetingId, const QDateTime &startedAt,
                                          const std::optional<CalendarEvent> &event,
                                          const std::optional<QDateTime> &endedAt)
{
    Meeting record;
    record.id = meetingId;
    record.title =
        event && event->title && !event->title->isEmpty() ? *event->title : defaultTitle(startedAt);
    record.startedAt = startedAt;
    record.endedAt = endedAt;
    record.calendarEventId = identifierOf(event);
    return record;
}

// Only a write failure can have left audio behind. For any other kind there is no state to
// recover, and failStart() reports the error alone.
std::optional<RecordingState> RecordingCoordinator::stateAfterCaptureStartFailure(
    const QUuid &meetingId, const QDateTime &startedAt, const QDateTime &endedAt,
    const std::optional<QString> &calendarEventId, const std::optional<QString> &notedDirectory,
    const CaptureFailure &error)
{
    if (error.kind != CaptureFailure::Kind::fileWriteFailed)
        return std::nullopt;
    return RecordingState::transcriptionFailed(
        {meetingId, folderOfFailedCapture(meetingId, notedDirectory, error), startedAt, endedAt,
         calendarEventId, error.description, RecordingFailureKind::captureIncomplete});
}

QString RecordingCoordinator::defaultTitle(const QDateTime &date, const QLocale &locale,
                                           const QTimeZone &zone)
{
    return QStringLiteral("Meeting on ") + DateTimeText::mediumDateShortTime(date, locale, zone);
}

// Keeps the event only if it starts at most 15 minutes ahead or began at most two hours ago. For a
// 10:00 event, 09:50 gives an offset of -600 and it is kept; 09:40 gives -1200 and it is dropped,
// logged as starting 1200 s from now. Dropping it doesn't prevent the recording, which then runs
// without an event.
std::optional<CalendarEvent>
RecordingCoordinator::bindableEvent(const std::optional<CalendarEvent> &event, const QDateTime &at)
{
    if (!event || !event->startDate.isValid())
        return std::nullopt;
    const double offset = double(event->startDate.msecsTo(at)) / 1000.0;
    if (offset >= -900.0 && offset <= 7200.0)
        return event;
    console(QStringLiteral("declining to bind event '%1' (starts %2s from now \u2014 outside the "
                           "-2h/+15m plausibility window); recording proceeds unbound")
                .arg(titleOrMark(*event, QStringLiteral("untitled")),
                     QString::number(-offset, 'f', 0)));
    return std::nullopt;
}

bool RecordingCoordinator::looksLikeOnlineMeeting(const CalendarEvent &event)
{
    return JoinDetector::joinURL(event).has_value();
}

// An event "abc" starting 10 seconds after the epoch gives "abc@10000". Moving a meeting to
// another time makes a new key, so it can be recorded again.
QString RecordingCoordinator::occurrenceKey(const CalendarEvent &event)
{
    // Every occurrence of a series shares the identifier; its start tells them apart.
    return event.eventIdentifier + QLatin1Char('@')
        + QString::number(event.startDate.toMSecsSinceEpoch());
}

void RecordingCoordinator::armNextMeeting(const std::optional<CalendarEvent> &event)
{
    // Arming is the user's own choice to record.
    grantAutoRecordConsent();
    if (!isModelInstalled()) {
        qCInfo(lcRecordingCoordinator).noquote()
            << "Arm requested but model not installed; asking UI to install";
        m_modelInstallRequest = ModelInstallRequest {true, event};
        if (onModelInstallNeeded)
            onModelInstallNeeded();
        return;
    }
    m_modelInstallRequest.reset();
    // A start still waiting for its capture must not publish its result over the armed state. It
    // notices this in startRecordingNow() and is discarded there.
    m_captureStartGate.cancel();
    m_armedTarget = event;
    setState(RecordingState::armed());
    qCInfo(lcRecordingCoordinator).noquote()
        << QStringLiteral("Armed for next meeting: %1")
               .arg(event ? titleOrMark(*event, QStringLiteral("any next"))
                          : QStringLiteral("any next"));
}

// Withdraws whatever has been asked for but not yet begun: a remembered install, the armed target
// and a start in flight. A running recording is not affected, and only an armed state is changed.
void RecordingCoordinator::disarm()
{
    m_modelInstallRequest.reset();
    m_armedTarget.reset();
    m_captureStartGate.cancel();
    if (m_state.is<RecordingState::Armed>())
        setState(RecordingState::idle());
}

// Armed, the event starts a recording without further questions, provided it is the one waited
// for. Idle, it has to pass the preference, the join link, the once-per-occurrence rule and the
// consent. In other states it is ignored.
void RecordingCoordinator::handleEventFired(const CalendarEvent &event)
{
    if (m_state.is<RecordingState::Armed>()) {
        // With no target any event will do. With target "A", an event "B" is ignored and the
        // coordinator stays armed.
        if (m_armedTarget && identifierOf(m_armedTarget) != identifierOf(event))
            return;
        startLater(event, false);
        return;
    }
    if (!m_state.is<RecordingState::Idle>())
        return;
    if (!m_preferences.autoRecordMeetings())
        return;
    const QString title = titleOrMark(event, QStringLiteral("?"));
    if (!looksLikeOnlineMeeting(event)) {
        qCInfo(lcRecordingCoordinator).noquote()
            << QStringLiteral("Auto-record skipped for '%1': no join URL").arg(title);
        return;
    }
    const bool identified = !event.eventIdentifier.isEmpty();
    // Events without an identifier are not remembered: their key would be only "@" and the start
    // time, and two different meetings at the same time would share it.
    if (identified && m_autoRecordedEventIDs.contains(occurrenceKey(event))) {
        qCInfo(lcRecordingCoordinator).noquote()
            << QStringLiteral("Auto-record skipped for '%1': already fired this run").arg(title);
        return;
    }
    if (!hasAutoRecordConsent()) {
        qCInfo(lcRecordingCoordinator).noquote()
            << QStringLiteral("Auto-record skipped for '%1': automatic recording waits for the "
                              "first manual recording on this computer")
                   .arg(title);
        return;
    }
    // Noted only after all the checks, so an occurrence skipped for lack of consent can still be
    // recorded if it fires again. It is noted before the start, and a start that fails is not
    // repeated by a second firing.
    if (identified)
        m_autoRecordedEventIDs.insert(occurrenceKey(event));
    startLater(event, false);
}

// Queued, so the caller returns before any of the start runs. Qt drops the call if the coordinator
// is destroyed first. The event is moved into the closure, because the caller's own may be gone by
// then.
void RecordingCoordinator::startLater(std::optional<CalendarEvent> event, bool userInitiated)
{
    QMetaObject::invokeMethod(
        this,
        [this, event = std::move(event), userInitiated] {
            startRecordingNow(event, userInitiated);
        },
        Qt::QueuedConnection);
}

void RecordingCoordinator::resumeAfterModelInstall()
{
    // Taken out before it is acted on, so one install resumes it once. If the model is still
    // missing, the resumed start can store a new request without its being cleared here.
    const std::optional<ModelInstallRequest> request = std::exchange(m_modelInstallRequest, {});
    if (!request)
        return;
    if (request->arm) {
        if (m_state.is<RecordingState::Idle>())
            armNextMeeting(request->event);
        return;
    }
    // An install can take a long time, so the event is checked against the present moment. If it
    // is no longer near, the recording starts without it.
    startLater(bindableEvent(request->event, m_clock.now()), true);
}

// Runs the transcription again on the audio of a failed attempt. The state is set to transcribing
// before the wait, so a second call finds no failure and returns.
QCoro::Task<> RecordingCoordinator::retryFailedTranscription()
{
    const auto *failed = m_state.as<RecordingState::TranscriptionFailed>();
    if (!failed || failed->context.kind != RecordingFailureKind::transcriptionRetryable)
        co_return;
    // Copied as a whole, because the failed state it belongs to is replaced on the next line.
    const TranscriptionFailureContext context = failed->context;
    setState(RecordingState::transcribing(context.meetingId, m_clock.now()));

    // No speaker tracker is passed: the live one was torn down when the first attempt ended, so
    // its labels no longer exist.
    auto finalizing = finalizeTranscript(context.meetingId, context.startedAt, context.endedAt,
                                         context.calendarEventId, context.directory, nullptr);
    const QPointer<RecordingCoordinator> self(this);
    const Result<Finalized, QString> finalized = co_await std::move(finalizing);
    if (gone(self))
        co_return;
    if (!finalized.ok()) {
        qCCritical(lcRecordingCoordinator).noquote()
            << QStringLiteral("Transcription retry failed for %1: %2")
                   .arg(Uuid::toString(context.meetingId), finalized.error());
        setState(stateAfterTranscription(context.meetingId, context.directory, context.startedAt,
                                         context.endedAt, context.calendarEventId, false,
                                         finalized.error(), m_clock.now()));
        co_return;
    }
    if (finalized.value() == Finalized::capturedNothing) {
        cleanUpEmptyRecording(
            context.meetingId, context.directory,
            QStringLiteral("Cleaning up empty recording %1 after successful retry")
                .arg(Uuid::toString(context.meetingId)));
        setState(RecordingState::idle());
        co_return;
    }
    setState(stateAfterTranscription(context.meetingId, context.directory, context.startedAt,
                                     context.endedAt, context.calendarEventId,
                                     transcriptIsPersisted(context.directory), std::nullopt,
                                     m_clock.now()));
    if (m_state.is<RecordingState::Finished>())
        scheduleFinishedAutoClear(context.meetingId);
}

// Only the two result states are cleared. Dismissing while recording or transcribing leaves the
// state as it is.
RecordingState RecordingCoordinator::stateAfterDismissingResult(const RecordingState &state)
{
    if (state.is<RecordingState::Finished>() || state.is<RecordingState::TranscriptionFailed>())
        return RecordingState::idle();
    return state;
}

void RecordingCoordinator::dismissFinished()
{
    setState(stateAfterDismissingResult(m_state));
}

// --- Commit, auto-stop, hard cap and the ticker ----------------------------------

void RecordingCoordinator::commitRecording(const QUuid &meetingId, const QDateTime &startedAt,
                                           const QString &title,
                                           const std::optional<QString> &calendarEventId,
                                           const std::optional<QDateTime> &scheduledEnd)
{
    // Takes over the states the capture reached while starting, so a degraded source shows from
    // the outset and not only after the first tick.
    setMicrophoneCaptureState(m_capture.microphoneCaptureState());
    setSystemAudioCaptureState(m_capture.systemAudioCaptureState());
    // Saved without an end, which is what marks it as open: if the process dies now,
    // AbandonedRecordings::closeAll() finds it by that. It is saved before the state changes, so
    // whoever reacts to the signal can already look the meeting up.
    Meeting record;
    record.id = meetingId;
    record.title = title;
    record.startedAt = startedAt;
    record.calendarEventId = calendarEventId;
    saveRecord(record);
    setState(RecordingState::recording(startedAt, meetingId));
    m_armedTarget.reset();
    // The monitor has to exist before the ticker feeds it, and the flag is cleared before either
    // the ticker or the cap could ask for a stop.
    const qint64 minutes = setUpAutoStop(startedAt, scheduledEnd);
    m_autoStopInFlight = false;
    startSizeTicker();
    startHardCap(meetingId, startedAt, minutes);
}

// Keeps a stored preference within bounds: 0 becomes 5 minutes and 600 becomes 480, so there is no
// recording without a limit.
qint64 RecordingCoordinator::clampedMaxRecordingMinutes(qint64 minutes)
{
    return std::clamp<qint64>(minutes, 5, 480);
}

// Returns the length limit even when auto-stop is off, because the hard cap applies in either
// case. Events without an end give a monitor that has no calendar rule.
qint64 RecordingCoordinator::setUpAutoStop(const QDateTime &startedAt,
                                           const std::optional<QDateTime> &scheduledEnd)
{
    const qint64 minutes = clampedMaxRecordingMinutes(m_preferences.maxRecordingMinutes());
    if (!m_preferences.autoStopRecording()) {
        m_autoStopMonitor.reset();
        return minutes;
    }
    AutoStopMonitor::Config config;
    config.recordingStartedAt = startedAt;
    config.scheduledEnd = scheduledEnd;
    config.gracePeriodAfterEnd = double(m_preferences.autoStopGraceSeconds());
    config.silenceSecondsToStop = double(m_preferences.autoStopSilenceSeconds());
    // Minutes to seconds: the upper limit of 480 becomes 28800. The monitor and the hard cap share
    // this limit, and whichever notices it first stops the recording.
    config.maxRecordingSeconds = double(minutes) * 60.0;
    m_autoStopMonitor.emplace(config);
    qCInfo(lcRecordingCoordinator).noquote()
        << QStringLiteral("Auto-stop enabled: scheduledEnd=%1 grace=%2s silence=%3s maxMinutes=%4")
               .arg(scheduledEnd ? Iso8601::format(*scheduledEnd) : QStringLiteral("none"))
               .arg(config.gracePeriodAfterEnd, 0, 'f', 6)
               .arg(config.silenceSecondsToStop, 0, 'f', 6)
               .arg(minutes);
    return minutes;
}

// Each tick past a limit decides to stop again. The flag set here lets only the first of them
// through until the stop has ended.
void RecordingCoordinator::applyAutoStopDecision(const AutoStopMonitor::Decision &decision)
{
    if (!decision.isStop())
        return;
    if (!m_state.is<RecordingState::Recording>() || m_autoStopInFlight)
        return;
    m_autoStopInFlight = true;
    qCInfo(lcRecordingCoordinator).noquote()
        << QStringLiteral("Auto-stop firing (reason=%1)")
               .arg(AutoStopMonitor::rawValue(*decision.reason()));
    // Later, in a task of its own: the tick that decided goes on first.
    QMetaObject::invokeMethod(
        this, [this] { runAutomaticStop(this); }, Qt::QueuedConnection);
}

// Awaits the stop up to the end of its transcription and only then allows another automatic stop.
// The coordinator is checked again because that can take long enough for it to be destroyed.
QCoro::Task<> RecordingCoordinator::runAutomaticStop(QPointer<RecordingCoordinator> self)
{
    auto stopping = self->stopRecording();
    co_await std::move(stopping);
    if (self)
        self->m_autoStopInFlight = false;
}

// The monitor is a value: it is changed as a copy and stored back before the decision is applied.
// With auto-stop off there is none, and the quit is not noted anywhere. The decision is often to
// keep going, as the silence may not have lasted yet.
void RecordingCoordinator::handleMeetingAppTerminated()
{
    if (!m_autoStopMonitor)
        return;
    AutoStopMonitor monitor = *m_autoStopMonitor;
    const AutoStopMonitor::Decision decision = monitor.markMeetingAppTerminated(m_clock.now());
    m_autoStopMonitor = monitor;
    qCInfo(lcRecordingCoordinator).noquote()
        << QStringLiteral("Auto-stop: meeting app terminated (decision=%1)")
               .arg(decision.describe());
    applyAutoStopDecision(decision);
}

// A failure reported for another meeting, or during a stop, is stale and ignored. The stop is
// queued, as it calls into the capture that is reporting at this moment; it closes the files and
// transcribes what was written.
void RecordingCoordinator::handleRuntimeCaptureFailure(const QUuid &meetingId,
                                                       const CaptureFailure &failure)
{
    const auto *recording = m_state.as<RecordingState::Recording>();
    if (!recording || recording->meetingId != meetingId || m_isStopping)
        return;
    qCCritical(lcRecordingCoordinator).noquote()
        << QStringLiteral("Capture failed during recording; preserving partial audio: %1")
               .arg(failure.description);
    QMetaObject::invokeMethod(
        this, [this] { stopRecording(); }, Qt::QueuedConnection);
}

// Replaces a cap left from an earlier recording, so that only one is waiting at a time. The
// monitor may reach the same limit first; its stop then cancels this wait through
// stopSizeTicker().
void RecordingCoordinator::startHardCap(const QUuid &meetingId, const QDateTime &startedAt,
                                        qint64 minutes)
{
    if (auto previous = std::move(m_hardMaxTask))
        previous->cancel();
    m_hardMaxTask = std::make_unique<CancellationSource>();
    runHardCap(this, m_clock, m_hardMaxTask->token(), meetingId, startedAt, minutes);
}

// Stops the recording after the given minutes even if auto-stop is off or ticks fail to come. A
// cancelled wait returns false and ends here without effect.
QCoro::Task<> RecordingCoordinator::runHardCap(QPointer<RecordingCoordinator> self, Clock &clock,
                                               CancellationToken token, QUuid meetingId,
                                               QDateTime startedAt, qint64 minutes)
{
    // Wall time, not uptime: the cap goes on counting while the machine sleeps.
    auto sleeping = sleepCountingSuspend(clock, std::chrono::minutes(minutes), token);
    const bool elapsed = co_await std::move(sleeping);
    if (!elapsed || !self || self->m_destroying)
        co_return;
    const auto *recording = self->m_state.as<RecordingState::Recording>();
    // Both the meeting and its start must match, so a wait that outlived its own recording can't
    // stop a later one.
    if (!recording || recording->meetingId != meetingId || recording->startedAt != startedAt)
        co_return;
    // An automatic stop is already queued or running; a second one would add nothing and would
    // clear the flag too early.
    if (self->m_autoStopInFlight)
        co_return;
    // Cleared first, so the stop's own stopSizeTicker() does not cancel this task.
    self->m_hardMaxTask.reset();
    qCInfo(lcRecordingCoordinator).noquote()
        << QStringLiteral("Beta.80 hard cap reached (%1 min). Force-stopping recording %2.")
               .arg(minutes)
               .arg(Uuid::toString(meetingId));
    self->m_autoStopInFlight = true;
    auto stopping = self->stopRecording();
    co_await std::move(stopping);
    if (self)
        self->m_autoStopInFlight = false;
}

// Loads the user's nudge settings into the detector and starts it fresh, before the first tick can
// reach it. Only the threshold and the repeat interval come from preferences; the other times are
// fixed here.
void RecordingCoordinator::startSizeTicker()
{
    MonologueDetector::Config config;
    config.thresholdSeconds = double(m_preferences.monologueNudgeThresholdSeconds());
    config.reArmCooldownSeconds = 60;
    config.repeatActivityWindowSeconds = 5;
    config.repeatSeconds = double(m_preferences.monologueNudgeRepeatSeconds());
    config.extendedSilenceSeconds = 60;
    monologueDetector().setConfig(config);
    monologueDetector().resetForNewSession();

    m_sizeTicker = m_clock.createTimer();
    m_sizeTicker->setRepeating(true);
    m_sizeTicker->setLeeway(std::chrono::milliseconds(100));
    m_sizeTicker->setCallback([this] { tick(); });
    m_sizeTicker->start(tickInterval);
}

// Runs at every tick of a recording: refreshes sizes and capture states, then uses one microphone
// peak for the auto-stop, the talk-time nudge and the level meter.
void RecordingCoordinator::tick()
{
    const bool recording = m_capture.recordingDirectory().has_value();
    // Without a recording folder there is nothing to measure, so resting values are shown instead
    // of asking the capture.
    setCurrentSizes(recording ? m_capture.getSize() : CaptureSizes {});
    setMicrophoneCaptureState(recording ? m_capture.microphoneCaptureState()
                                        : MicrophoneCaptureState::healthy);
    setSystemAudioCaptureState(recording ? m_capture.systemAudioCaptureState()
                                         : SystemAudioCaptureState::healthy);
    // Read once and shared by everything below, so the three uses judge the same sound.
    const float peak = m_capture.consumeMicPeak();
    const QDateTime now = m_clock.now();

    if (m_autoStopMonitor) {
        AutoStopMonitor monitor = *m_autoStopMonitor;
        const AutoStopMonitor::Decision decision = monitor.observePeak(peak, now);
        // Stored back before the decision is applied, so the silence counted so far carries over
        // to the next tick.
        m_autoStopMonitor = monitor;
        applyAutoStopDecision(decision);
    }

    if (m_preferences.monologueNudgeEnabled()) {
        MonologueDetector &detector = monologueDetector();
        // Activity is noted before the detector is asked, so speech in this very tick already
        // counts for its decision.
        if (peak > micActivityThreshold)
            detector.pulseMicActivity(now);
        if (detector.tick(now)) {
            const MonologueDetector::State &state = detector.state();
            if (state.kind == MonologueDetector::State::Kind::fired) {
                const qint64 autoDismiss = m_preferences.monologueNudgeAutoDismissSeconds();
                qCInfo(lcRecordingCoordinator).noquote()
                    << QStringLiteral("MonologueNudge: presenting window (autoDismissAfter=%1s)")
                           .arg(autoDismiss);
                // The panel can stay open for a while, so its callback holds a QPointer. It resets
                // the detector only if the coordinator still exists.
                const QPointer<RecordingCoordinator> self(this);
                monologueWindow().show(state.startedAt, autoDismiss, [self] {
                    if (self)
                        self->monologueDetector().reset();
                });
            } else {
                qCCritical(lcRecordingCoordinator).noquote()
                    << QStringLiteral("MonologueDetector fired but state isn't .fired — race?");
            }
        }
    }

    // The meter rises at once and falls slowly, by a quarter per tick: after a peak of 0.8 and
    // then silence it shows 0.6, 0.45 and about 0.34. A peak below the shown level does not hold
    // the fall back.
    if (peak > m_micLevel) {
        setMicLevel(peak);
    } else {
        const float decayed = m_micLevel * 0.75f;
        setMicLevel(decayed >= 0.0f ? decayed : 0.0f); // also 0 for NaN
    }
}

} // namespace quenrow
