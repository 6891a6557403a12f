#pragma once

#include "base/CancellationToken.h"
#include "base/Result.h"
#include "capture/CaptureSizes.h"
#include "capture/MicrophoneCaptureState.h"
#include "capture/SystemAudioCaptureState.h"
#include "platform/calendar/CalendarEvent.h"
#include "recording/AbandonedRecordings.h"
#include "recording/AutoStopMonitor.h"
#include "recording/CaptureStartGate.h"
#include "recording/RecordingServices.h"
#include "recording/RecordingState.h"

#include <QLocale>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimeZone>
#include <QUuid>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace quenrow {

class Clock;
struct Meeting;
class MeetingAppTerminationDetector;
class MeetingStore;
class MonologueDetector;
class Timer;
class UserDefaults;
class UserPreferences;

// The state machine every recording runs through, from the request to start until
// its transcript is delivered or its failure dismissed. One instance for the life
// of the process. Main thread only; its asynchronous operations resume there.
//
// Each published value's change signal fires on every assignment, also when the
// value did not change (the ticker republishes four times a second): observers
// that want changes only compare with the previous value.
class RecordingCoordinator : public QObject
{
    Q_OBJECT
    Q_PROPERTY(quenrow::RecordingState state READ state NOTIFY stateChanged)
    Q_PROPERTY(quenrow::CaptureSizes currentSizes READ currentSizes NOTIFY currentSizesChanged)
    Q_PROPERTY(float micLevel READ micLevel NOTIFY micLevelChanged)
    Q_PROPERTY(quenrow::MicrophoneCaptureState microphoneCaptureState READ microphoneCaptureState
                   NOTIFY microphoneCaptureStateChanged)
    Q_PROPERTY(quenrow::SystemAudioCaptureState systemAudioCaptureState READ systemAudioCaptureState
                   NOTIFY systemAudioCaptureStateChanged)
    Q_PROPERTY(std::optional<QString> captureStartFailureMessage READ captureStartFailureMessage
                   NOTIFY captureStartFailureMessageChanged)

public:
    // What the coordinator works with; all of it outlives the coordinator.
    struct Services
    {
        RecordingCapture &capture;
        RecordingTranscriber &transcriber;
        MeetingStore &store;
        RecordingWebhooks &webhookDispatcher;
        RecordingApiServer &apiServer;
        MeetingAppTerminationDetector &meetingAppTerminationDetector;
        SpeakerTrackerFactory &speakerTrackers;
        // Makes the talk-time panel, the first time it is needed.
        std::function<std::unique_ptr<NudgePanel>()> makeNudgePanel;
        RecordingChecks checks;
        UserPreferences &preferences;
        Clock &clock;
    };

    explicit RecordingCoordinator(Services services, QObject *parent = nullptr);
    ~RecordingCoordinator() override;

    const RecordingState &state() const { return m_state; }
    CaptureSizes currentSizes() const { return m_currentSizes; }
    float micLevel() const { return m_micLevel; }
    MicrophoneCaptureState microphoneCaptureState() const { return m_microphoneCaptureState; }
    SystemAudioCaptureState systemAudioCaptureState() const { return m_systemAudioCaptureState; }
    std::optional<QString> captureStartFailureMessage() const
    {
        return m_captureStartFailureMessage;
    }
    // A stop is under way; the application and the assistant read it.
    bool isStopping() const { return m_isStopping; }
    const CaptureStartGate &captureStartGate() const { return m_captureStartGate; }

    // The tracker of the running recording, for the live transcript's party labels.
    std::shared_ptr<SpeakerTracking> liveSpeakerTracker() const { return m_speakerTracker; }

    // The status menu's row for a failed start calls it.
    void dismissCaptureStartFailure();

    // Called when a start or an arm needs a speech model that is not installed.
    std::function<void()> onModelInstallNeeded;
    // Shows the modal "can't start recording" alert for a failed user start and
    // returns once it closed; the start holds its gate meanwhile. Set by the app.
    std::function<QCoro::Task<>(CaptureFailure error)> showCaptureErrorAlert;
    // Called with the meeting when a stop begins, before capture closes.
    std::function<void(const QUuid &meetingId)> onRecordingStopRequested;
    // Awaited with the meeting once capture has closed (or failed to).
    std::function<QCoro::Task<>(QUuid meetingId)> onRecordingCaptureStopped;

    // The building blocks of the start and the stop. Prepare makes the recording's
    // tracker, feeds it the microphone and starts it in the background; teardown
    // undoes all of it; detaching only stops the microphone feed, so the tracker
    // keeps its timeline for the final transcription.
    void prepareSpeakerTracker();
    void tearDownSpeakerTracker();
    void detachSpeakerTrackerSink();

    // Ends the per-recording machinery (ticker, monitor, hard cap, panel, detector).
    void stopSizeTicker();
    // Returns the capture indicators to their idle values; the level keeps its last.
    void resetCaptureIndicators();

    // The talk-time detector and panel, made on first use and kept for every recording.
    MonologueDetector &monologueDetector();
    NudgePanel &monologueWindow();

    // Ends the running recording: drains the live transcript around closing capture,
    // transcribes, tells paired applications and publishes the outcome. Does nothing
    // outside `recording` or while another stop runs. Never fails.
    QCoro::Task<> stopRecording();
    // Ends the running recording for an app that is quitting: capture closes as in a
    // stop and the record gets its end, but nothing is transcribed and no state is
    // published. Does nothing outside `recording` or while another stop runs.
    QCoro::Task<> closeForQuit();
    // Transcribes recordings a previous run left open, one after the other, as a stop
    // would once capture has closed: transcript, record, webhooks, published outcome.
    // Nothing while a recording runs.
    QCoro::Task<> transcribeRecovered(QList<RecoveredRecording> recordings);

    // Starts a recording bound to `event` (none: unbound). Refused while capture or
    // transcription runs, without the models, or while another start is in flight;
    // otherwise ends committed, failed or superseded by an arm or disarm. Never fails:
    // the outcome is the published state.
    QCoro::Task<> startRecordingNow(std::optional<CalendarEvent> event, bool userInitiated);

    // Waits for the next calendar alert of `event`, or of any event when none.
    void armNextMeeting(const std::optional<CalendarEvent> &event);
    void disarm();
    // A calendar alert fired: records an armed or, with auto-record, an online
    // meeting. Any start runs later, on its own.
    void handleEventFired(const CalendarEvent &event);
    std::optional<CalendarEvent> armedTarget() const { return m_armedTarget; }

    // The install window closed after every model installed: the start or arm that
    // opened it runs now. Any other way out of the window forgets it.
    void resumeAfterModelInstall();
    void forgetModelInstallRequest() { m_modelInstallRequest.reset(); }

    // Runs the final transcription of a retryable failure again.
    QCoro::Task<> retryFailedTranscription();
    // Clears a shown result; any other state is published again unchanged.
    void dismissFinished();
    static RecordingState stateAfterDismissingResult(const RecordingState &state);

    // Both models the next recording needs are on disk (diarization only with the nudge).
    bool isModelInstalled() const;
    // Automatic recording waits until the user once recorded (or armed) by hand on
    // this computer; kept in the local defaults, never synced.
    bool hasAutoRecordConsent() const;
    void grantAutoRecordConsent();
    // The same grant straight into the local defaults, for callers (onboarding) that
    // have no coordinator and need not build the recording graph for it.
    static void grantAutoRecordConsent(UserDefaults &defaults);
    static inline const QString autoRecordConsentKey = QStringLiteral("autoRecordConsentGiven");

    // "Meeting on " and the date in the locale's medium date and short time styles.
    static QString defaultTitle(const QDateTime &date, const QLocale &locale = QLocale(),
                                const QTimeZone &zone = QTimeZone::systemTimeZone());
    // `event` when it starts between two hours before `at` and fifteen minutes after it.
    static std::optional<CalendarEvent> bindableEvent(const std::optional<CalendarEvent> &event,
                                                      const QDateTime &at);
    static bool looksLikeOnlineMeeting(const CalendarEvent &event);
    // A track write failure keeps its audio as an incomplete capture; other start
    // failures leave nothing to show.
    static std::optional<RecordingState> stateAfterCaptureStartFailure(
        const QUuid &meetingId, const QDateTime &startedAt, const QDateTime &endedAt,
        const std::optional<QString> &calendarEventId, const std::optional<QString> &notedDirectory,
        const CaptureFailure &error);

    // The transcript file exists and is not empty.
    static bool transcriptIsPersisted(const QString &directory);
    // Both track files are missing or under 10,000 bytes.
    static bool recordingCapturedNothing(const QString &directory);
    static RecordingState
    stateAfterTranscription(const QUuid &meetingId, const QString &directory,
                            const QDateTime &startedAt, const QDateTime &endedAt,
                            const std::optional<QString> &calendarEventId, bool transcriptPersisted,
                            const std::optional<QString> &failureDescription, const QDateTime &at);
    // The failure of a capture that could not be closed, in the folder that holds
    // its audio: the one noted at the stop's entry, else the failed track's, else the
    // meeting's, else a path under the temporary folder that is never created.
    static RecordingState stateAfterCaptureStopFailure(
        const QUuid &meetingId, const QDateTime &startedAt, const QDateTime &endedAt,
        const std::optional<QString> &calendarEventId, const std::optional<QString> &directory,
        const CaptureFailure &error);
    // `maxRecordingMinutes` within 5...480.
    static qint64 clampedMaxRecordingMinutes(qint64 minutes);

    static constexpr qint64 emptyTrackBytes = 10000;
    static constexpr std::chrono::seconds finishedClearDelay {300};
    static constexpr std::chrono::milliseconds tickInterval {250};
    static constexpr float micActivityThreshold = 0.02f;
    static inline const QString transcriptEngine = QStringLiteral("parakeet-tdt-0.6b-v3");
    static inline const QString untitledMeetingTitle = QStringLiteral("Untitled meeting");

Q_SIGNALS:
    void stateChanged(const quenrow::RecordingState &state);
    void currentSizesChanged(const quenrow::CaptureSizes &sizes);
    void micLevelChanged(float level);
    void microphoneCaptureStateChanged(quenrow::MicrophoneCaptureState state);
    void systemAudioCaptureStateChanged(quenrow::SystemAudioCaptureState state);
    void captureStartFailureMessageChanged(const std::optional<QString> &message);

protected:
    void setState(const RecordingState &state);

private:
    void setCurrentSizes(const CaptureSizes &sizes);
    void setMicLevel(float level);
    void setMicrophoneCaptureState(MicrophoneCaptureState state);
    void setSystemAudioCaptureState(SystemAudioCaptureState state);
    void setCaptureStartFailureMessage(const std::optional<QString> &message);

    enum class Finalized { delivered, capturedNothing };

    // The record a start writes; `endedAt` on its failure roads.
    static Meeting startRecord(const QUuid &meetingId, const QDateTime &startedAt,
                               const std::optional<CalendarEvent> &event,
                               const std::optional<QDateTime> &endedAt);
    // The recording a started capture holds becomes the published recording, with its
    // record, auto-stop, ticker and hard cap.
    void commitRecording(const QUuid &meetingId, const QDateTime &startedAt, const QString &title,
                         const std::optional<QString> &calendarEventId,
                         const std::optional<QDateTime> &scheduledEnd);
    QCoro::Task<> discardStart(QUuid token, QUuid meetingId, QDateTime startedAt,
                               std::optional<CalendarEvent> event);
    QCoro::Task<> failStart(QUuid token, QUuid meetingId, QDateTime startedAt,
                            std::optional<CalendarEvent> event, bool userInitiated,
                            std::optional<QString> notedDirectory, CaptureFailure error);
    // Starts (or arms) later, in a task of its own.
    void startLater(std::optional<CalendarEvent> event, bool userInitiated);
    static QString occurrenceKey(const CalendarEvent &event);

    // A stop's road from the closed capture on: transcription, the record, the
    // outcome. m_isStopping is set; it ends cleared.
    QCoro::Task<> transcribeStopped(QUuid meetingId, QDateTime startedAt, QDateTime endedAt,
                                    std::optional<QString> calendarEventId, QString directory);
    static QCoro::Task<> drainLiveTranscript(QPointer<RecordingCoordinator> self, QUuid meetingId);
    // Closes capture with the live transcript drained around it: the close step of a
    // stop and of a quit. Answers the recording's folder or the close's failure.
    QCoro::Task<Result<QString, CaptureFailure>> closeCaptureDraining(QUuid meetingId);
    // The coordinator was destroyed (or is being) while a task of its awaited.
    static bool gone(const QPointer<RecordingCoordinator> &self)
    {
        return !self || self->m_destroying;
    }
    QCoro::Task<Result<Finalized, QString>>
    finalizeTranscript(QUuid meetingId, QDateTime startedAt, QDateTime endedAt,
                       std::optional<QString> calendarEventId, QString directory,
                       const PartySource *speakerTracker);
    void finishAfterCaptureStopFailure(const QUuid &meetingId, const QDateTime &startedAt,
                                       const std::optional<QString> &notedDirectory,
                                       const CaptureFailure &error);
    void cleanUpEmptyRecording(const QUuid &meetingId, const QString &directory,
                               const QString &logLine);
    void saveRecord(const Meeting &meeting);
    Meeting recordOrUntitled(const QUuid &meetingId, const QDateTime &startedAt,
                             const std::optional<QDateTime> &endedAt,
                             const std::optional<QString> &calendarEventId) const;
    void scheduleFinishedAutoClear(const QUuid &meetingId);
    static QCoro::Task<> clearFinishedLater(QPointer<RecordingCoordinator> self, Clock &clock,
                                            CancellationToken token, QUuid meetingId);

    qint64 setUpAutoStop(const QDateTime &startedAt, const std::optional<QDateTime> &scheduledEnd);
    void startSizeTicker();
    void tick();
    void applyAutoStopDecision(const AutoStopMonitor::Decision &decision);
    void handleMeetingAppTerminated();
    void handleRuntimeCaptureFailure(const QUuid &meetingId, const CaptureFailure &failure);
    void startHardCap(const QUuid &meetingId, const QDateTime &startedAt, qint64 minutes);
    static QCoro::Task<> runHardCap(QPointer<RecordingCoordinator> self, Clock &clock,
                                    CancellationToken token, QUuid meetingId, QDateTime startedAt,
                                    qint64 minutes);
    static QCoro::Task<> runAutomaticStop(QPointer<RecordingCoordinator> self);

    static QCoro::Task<> startSpeakerTracker(QPointer<RecordingCoordinator> self,
                                             std::shared_ptr<SpeakerTracking> tracker,
                                             quint64 generation,
                                             std::optional<std::vector<float>> samples);
    void listenToSpeakerChanges(SpeakerTracking &tracker);

    RecordingCapture &m_capture;
    RecordingTranscriber &m_transcriber;
    MeetingStore &m_store;
    RecordingWebhooks &m_webhookDispatcher;
    RecordingApiServer &m_apiServer;
    SpeakerTrackerFactory &m_speakerTrackers;
    std::function<std::unique_ptr<NudgePanel>()> m_makeNudgePanel;
    RecordingChecks m_checks;
    UserPreferences &m_preferences;
    Clock &m_clock;

    RecordingState m_state;
    CaptureSizes m_currentSizes;
    float m_micLevel = 0.0f;
    MicrophoneCaptureState m_microphoneCaptureState = MicrophoneCaptureState::healthy;
    SystemAudioCaptureState m_systemAudioCaptureState = SystemAudioCaptureState::healthy;
    std::optional<QString> m_captureStartFailureMessage;

    CaptureStartGate m_captureStartGate;
    // None while armed for any next alert.
    std::optional<CalendarEvent> m_armedTarget;
    // Occurrences auto-recorded in this run: the event's identifier with its start.
    QSet<QString> m_autoRecordedEventIDs;
    // The start or arm that opened the install window; the newest one counts.
    struct ModelInstallRequest
    {
        bool arm = false;
        std::optional<CalendarEvent> event;
    };
    std::optional<ModelInstallRequest> m_modelInstallRequest;
    std::unique_ptr<MonologueDetector> m_monologueDetector;
    std::unique_ptr<NudgePanel> m_monologueWindow;

    std::shared_ptr<SpeakerTracking> m_speakerTracker;
    std::optional<QUuid> m_speakerTrackerSinkToken;
    // A start of the tracker is in flight. It learns whether its tracker is still
    // the current one from the generation, which every preparation and teardown moves.
    bool m_speakerTrackerStarting = false;
    quint64 m_speakerTrackerGeneration = 0;

    std::unique_ptr<Timer> m_sizeTicker;
    std::optional<AutoStopMonitor> m_autoStopMonitor;
    bool m_autoStopInFlight = false;
    bool m_isStopping = false;
    std::unique_ptr<CancellationSource> m_hardMaxTask;
    std::unique_ptr<CancellationSource> m_finishedClearTask;
    // Set while the destructor wakes the pending waits, so they end without effect.
    bool m_destroying = false;
};

} // namespace quenrow
