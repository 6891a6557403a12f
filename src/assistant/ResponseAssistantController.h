#pragma once

#include "BuildInfo.h"
#include "assistant/AnthropicStreamEvent.h"
#include "assistant/ResponseAssistantActionSelection.h"
#include "assistant/ResponseAssistantAttemptRunner.h"
#include "assistant/ResponseAssistantContextCache.h"
#include "assistant/ResponseAssistantDoubleClickRunner.h"
#include "assistant/ResponseAssistantProfile.h"
#include "assistant/ResponseAssistantRequestConfiguration.h"
#include "assistant/ResponseAssistantScrollDirection.h"
#include "assistant/ResponseAssistantThreadStore.h"
#include "assistant/ResponseDiagnostics.h"
#include "assistant/TriggerJournalEntry.h"
#include "assistant/TriggerJournalThreadState.h"
#include "base/CancellationToken.h"
#include "base/Signposter.h"
#include "preferences/ResponseAssistantDoubleClickEffort.h"
#include "preferences/ResponseAssistantProvider.h"
#include "recording/RecordingState.h"
#include "transcription/LiveTranscriptSnapshot.h"

#include <QDateTime>
#include <QLoggingCategory>
#include <QObject>
#include <QPointer>
#include <QUuid>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace quenrow {

class AnthropicKeychain;
class Clock;
class LiveTranscript;
class MeetingStore;
class OpenAIKeychain;
class RecordingCoordinator;
class ResponseAssistantClient;
class ResponseAssistantKeychain;
class ResponseAssistantPanelControl;
class ResponseAssistantProfileBindingStore;
class UserPreferences;

// The response assistant's engine: turns a trigger into one generation in the
// answer panel, or a refusal with its reason and a Retry; keeps the live
// transcript of a recording fresh while the assistant is on, and drains it
// when the recording stops. One per process, created on first use.
//
// Main thread only. Every callback it hands out holds it weakly.
class ResponseAssistantController : public QObject
{
    Q_OBJECT

public:
    // What a generation whose request finished without being cancelled hands the
    // journal writer.
    struct JournalHandOff
    {
        ResponseAssistantAttemptRunner::Outcome outcome;
        QUuid sourceMeetingId;
        QDateTime firedAt;
        QString model;
        ResponseAssistantProfile profile;
        ResponseAssistantActionReference action;
        QString systemPromptCached;
        QString systemPromptTail;
        QString userMessage;
        QString responseContent;
        std::optional<AnthropicStopReason> stopReason;
        std::optional<QString> errorMessage; // none for an answer
        ResponseDiagnostics diagnostics;
        QList<ResponseAssistantProfile::LoadedContext::FileEntry> contextFiles;
        TriggerJournalThreadState threadState;
        bool retryOccurred = false;
        std::optional<AttributionHealth> attribution;
        bool preWarmEnabled = false;
    };

    struct Services
    {
        RecordingCoordinator &coordinator;
        LiveTranscript &liveTranscript;
        MeetingStore &meetings;
        ResponseAssistantProfileBindingStore &bindingStore;
        UserPreferences &preferences;
        ResponseAssistantPanelControl &window;
        ResponseAssistantClient &client;
        AnthropicKeychain &anthropicKeychain;
        OpenAIKeychain &openAIKeychain;
        Clock &clock;
        Signposter &signposter;
        // Removes journal files older than the given days, in the background.
        std::function<void(int days)> pruneJournal;
        // Sees every journal hand-off before the writer takes it.
        std::function<void(const JournalHandOff &)> onJournalHandOff = {};
        // The version entries each journal record reads; empty when missing.
        QString shortVersion = QString::fromUtf8(BuildInfo::version);
        QString buildNumber = QString::fromUtf8(BuildInfo::build);
    };

    // The recording a trigger fired in.
    struct RecordingAnchor
    {
        QUuid meetingID;
        QDateTime startedAt;

        bool operator==(const RecordingAnchor &) const = default;
    };

    // Everything one admitted trigger hands its generation task, read once at
    // the trigger so later settings changes never reach it.
    struct Generation
    {
        QString apiKey;
        ResponseAssistantProvider provider = ResponseAssistantProvider::anthropic;
        ResponseAssistantRequestConfiguration configuration;
        std::optional<ResponseAssistantDoubleClickEffort> doubleClickEffort;
        QUuid generationID;
        ResponseAssistantActionSelection selection;
        QDateTime firedAt;
        std::optional<RecordingAnchor> recordingAnchor;
        SignpostInterval shortcut; // "shortcut.fired"
        CancellationToken cancellation;
    };

    // The transcript part of a user message and the meeting it is about.
    struct PromptSubject
    {
        QUuid sourceMeetingId;
        QString message;

        bool operator==(const PromptSubject &) const = default;
    };

    static constexpr std::chrono::seconds catchUpInterval {60};
    static constexpr int journalRetentionDays = 30;
    // Every answer may run this long, whatever the effort tier.
    static constexpr qint64 answerMaxTokens = 4000;

    explicit ResponseAssistantController(Services services, QObject *parent = nullptr);
    ~ResponseAssistantController() override;

    // The category of the engine's signposts, "ResponseAssistant".
    static const QLoggingCategory &signpostCategory();

    // A shortcut or the tray item asked for the action of this 1-based slot.
    void trigger(qint64 actionSlot);

    // The panel's dismiss: stops the generation, keeps the thread, hides the panel.
    void dismiss();

    // Opens or closes the steering composer, showing the panel when hidden. It
    // never refuses: the composer's status says when steering cannot be added.
    void toggleSteering();
    // The composer's text goes to the recording meeting's thread.
    void submitSteering();
    // Page through the meeting's answers; nothing while the panel is hidden.
    void showPreviousGeneration();
    void showNextGeneration();
    // Scroll shortcuts: key-down starts or repeats, key-up ends that direction.
    void scrollResponseUp();
    void scrollResponseDown();
    void endResponseScroll(ResponseAssistantScrollDirection direction);

    // A recording of the meeting started with the assistant on, or the assistant
    // was switched on during it.
    void recordingDidStart(const QUuid &meetingId);
    // The assistant was switched off during the meeting's recording.
    void recordingDidDisable(const QUuid &meetingId);
    // The coordinator's hooks, installed at construction.
    void recordingStopRequested(const QUuid &meetingId);
    QCoro::Task<> recordingCaptureStopped(QUuid meetingId);

    // Warms the provider's prompt cache for the profile a trigger would use now,
    // with a one-token request carrying the same system prompt, when the settings
    // ask for it. Returns at once; the result waits in lastPreWarm().
    void preWarmIfEnabled();

    // The cacheable system prompt of a profile: its shared instructions (the
    // user's override when not blank) and its context. A generation and the
    // pre-warm both build it here, so the provider sees the same bytes.
    static QString cacheablePrefix(const ResponseAssistantProfile &profile,
                                   const QString &sharedInstructionsOverride,
                                   const QString &contextText);

    // The transcript request text of a window: none without a meeting, or when
    // the window is empty and may not stand for a recording just begun.
    static std::optional<PromptSubject> promptSubject(const LiveTranscriptSnapshot &snapshot,
                                                      qint64 minutes);

    // "<short> (<build>)", "?" for a missing build, "unknown" without a version.
    static QString appVersion(const QString &shortVersion, const QString &buildNumber);
    // The first 12 lowercase hex digits of the SHA-256 of the prompt's UTF-8.
    static QString systemPromptHash(const QString &systemPrompt);

    // The result of the latest warm-up, until the next journal record takes it.
    const std::optional<TriggerJournalEntry::PreWarmRecord> &lastPreWarm() const
    {
        return m_lastPreWarm;
    }
    void storePreWarm(const TriggerJournalEntry::PreWarmRecord &record) { m_lastPreWarm = record; }

    // False exactly while a recording is stopping.
    static bool canAdmitTrigger(const RecordingState &state, bool isStopping);

    // The generation handed to the newest admitted task; none before the first.
    const std::optional<Generation> &currentGeneration() const { return m_currentGeneration; }
    const std::optional<QUuid> &transcriptCatchUpMeetingId() const
    {
        return m_transcriptCatchUpMeetingId;
    }
    const ResponseAssistantDoubleClickRunner &doubleClickRunner() const
    {
        return m_doubleClickRunner;
    }
    ResponseAssistantThreadStore &threadStore() { return m_threadStore; }

private:
    void trigger(const ResponseAssistantActionSelection &selection);
    void showError(const QString &message,
                   const std::optional<ResponseAssistantActionSelection> &retrying);
    void showPanel(const std::optional<ResponseAssistantActionSelection> &retrying);
    // A refusal of a run that has begun: the error, then the open intervals end.
    void refuse(const QString &message, const Generation &generation,
                const std::optional<SignpostInterval> &transcriptReady);
    void writeJournal(const JournalHandOff &entry);
    // The refusal of an admitted configuration, or none to go on.
    std::optional<QString> refusal(ResponseAssistantProvider provider,
                                   std::optional<QString> &apiKey);
    ResponseAssistantRequestConfiguration
    configuration(ResponseAssistantProvider provider,
                  const ResponseAssistantActionSelection &selection,
                  const std::optional<RecordingAnchor> &anchor) const;
    std::optional<RecordingAnchor> recordingAnchor() const;
    std::optional<QUuid> boundMeetingID() const;
    // The meeting being recorded, whatever else the coordinator does.
    std::optional<QUuid> activeSteeringMeetingID() const;
    // A binding whose meeting was removed outside the app ends here.
    void dropBindingOfGoneMeeting();
    void cancelCurrentTask();
    void cancelCatchUp();
    void subscribeToDoubleClickPreferences();

    struct Run;
    static QCoro::Task<> runOnce(QPointer<ResponseAssistantController> self, Generation generation);
    // Steps 22 on, after the stream ended without being cancelled.
    void finishRun(const Generation &generation, Run &run,
                   const ResponseAssistantAttemptRunner::Outcome &outcome);
    void startSecondaryAnswer(const Generation &generation, const Run &run,
                              const ResponseAssistantAttemptRunner::Outcome &outcome);
    ResponseAssistantAttemptRunner::StreamFactory streamFactory(const Generation &generation);
    // cacheablePrefix(), built again only when one of its inputs changed.
    QString prefixFor(const ResponseAssistantProfile &profile,
                      const QString &sharedInstructionsOverride, const QString &contextText);
    struct PrefixInputs
    {
        ResponseAssistantProfile profile;
        QString sharedInstructionsOverride;
        QString contextText;
        QString prefix;
    };
    // What a warm-up task needs, copied so that later settings changes never reach it.
    struct PreWarm
    {
        ResponseAssistantProvider provider = ResponseAssistantProvider::anthropic;
        QString apiKey;
        QString prefix;
        QString model;
        bool fastMode = false;
        QString effort;
    };
    static QCoro::Task<> preWarmOnce(QPointer<ResponseAssistantController> self, PreWarm warmUp);
    static QCoro::Task<> catchUpLoop(QPointer<ResponseAssistantController> self, QUuid meetingId,
                                     CancellationToken token);

    Services m_services;
    ResponseAssistantDoubleClickRunner m_doubleClickRunner;
    std::optional<CancellationSource> m_currentTask;
    std::optional<Generation> m_currentGeneration;
    std::optional<CancellationSource> m_transcriptCatchUpTask;
    // Warm-ups in flight: they outlive a dismiss or a stop, not the engine.
    CancellationSource m_preWarms;
    std::optional<QUuid> m_transcriptCatchUpMeetingId;
    ResponseAssistantThreadStore m_threadStore;
    ResponseAssistantContextCache m_contextCache;
    std::optional<PrefixInputs> m_lastPrefix;
    std::optional<TriggerJournalEntry::PreWarmRecord> m_lastPreWarm;
};

} // namespace quenrow
