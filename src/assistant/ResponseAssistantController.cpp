#include "assistant/ResponseAssistantController.h"

#include "assistant/AnthropicKeychain.h"
#include "assistant/OpenAIKeychain.h"
#include "assistant/ResponseAssistantClient.h"
#include "assistant/ResponseAssistantDoubleClick.h"
#include "assistant/ResponseAssistantPanelControl.h"
#include "assistant/ResponseAssistantProfileBindingStore.h"
#include "assistant/StopReasonName.h"
#include "assistant/StoryMenuBuilder.h"
#include "assistant/VisibleText.h"
#include "base/Clock.h"
#include "base/ClockSleep.h"
#include "base/FileSystemError.h"
#include "base/Logging.h"
#include "base/Uuid.h"
#include "meetings/MeetingStore.h"
#include "platform/paths/DataFolders.h"
#include "preferences/ResponseAssistantPromptMigration.h"
#include "preferences/UserPreferences.h"
#include "recording/RecordingCoordinator.h"
#include "transcription/LiveTranscript.h"

#include <algorithm>
#include <limits>
#include <memory>

namespace quenrow {

QUENROW_LOGGING_CATEGORY(lcResponseAssistantController, "ResponseAssistantController")
QUENROW_LOGGING_CATEGORY(lcResponseAssistant, "ResponseAssistant")

namespace {

using State = ResponseAssistantWindowState;

const QString transcriptLeadIn = QStringLiteral("Here is the recent meeting transcript, up to ");
const QString transcriptAfterMinutes = QStringLiteral(
    " minute(s) of history. Each line is prefixed with a speaker tag and a relative age "
    "(\"-41s\" = 41 seconds before the newest utterance; the newest line renders as \"now\"). "
    "See your system instructions for how the [You]/[Others]/[Speaker 1]/[Speaker 2] tags "
    "work.");
const QString startupText = QStringLiteral(
    "The recording has just started and nothing has been transcribed yet, so there is no "
    "question on record. Use CONTEXT and steering to give the selected action's most useful "
    "help for the start of this meeting, such as the user's opening words or, when they are "
    "presenting a script, its first part.");

const QString settlingText =
    QStringLiteral("This recording's transcript is still settling. Quenrow will not substitute "
                   "an older meeting; retry in a moment.");
const QString noTranscriptText =
    QStringLiteral("No transcript available yet. Start a recording first.");

// The STORY INDEX of the profile's context folder; "" when the folder cannot be
// made, which the context load before has already reported.
QString storyIndexOf(const ResponseAssistantProfile &profile)
{
    try {
        const QString folder =
            DataFolders::responseAssistantContextDirectory(profile.contextDirectoryID());
        return StoryMenuBuilder::formatIndex(StoryMenuBuilder::loadEntries(folder));
    } catch (const FileSystemError &) {
        return QString();
    }
}

// The source clamps the window itself; this only keeps a stored value in range.
int windowMinutes(const ResponseAssistantRequestConfiguration &configuration)
{
    return int(std::clamp<qint64>(configuration.transcriptWindowMinutes,
                                  std::numeric_limits<int>::min(),
                                  std::numeric_limits<int>::max()));
}

QString countText(const std::optional<qint64> &count)
{
    return QString::number(count.value_or(-1));
}

// Why a stream that ended without error left nothing to show.
QString noAnswerText(const ResponseAssistantAttemptRunner::Outcome &outcome)
{
    using Kind = AnthropicStopReason::Kind;
    const auto kind = outcome.stopReason ? outcome.stopReason->kind : Kind::endTurn;
    switch (kind) {
    case Kind::endTurn:
        return outcome.retryOccurred
            ? QStringLiteral("Model returned no visible text across 2 attempts despite billed "
                             "output. Try the trigger again.")
            : QStringLiteral(
                "Model returned no text (and no thinking output either). Retry the trigger.");
    case Kind::refusal:
        return QStringLiteral(
            "Model declined this one (safety classifier). Try again with a different framing.");
    case Kind::maxTokens:
        return QStringLiteral("Model hit the token cap before answering. Try again — max_tokens "
                              "is now 4000 so this should be rare.");
    case Kind::toolUse:
    case Kind::stopSequence:
    case Kind::pauseTurn:
    case Kind::other:
        break;
    }
    return QStringLiteral("Model ended with stop_reason=%1 and no text.")
        .arg(stopReasonName(*outcome.stopReason));
}

// Calls `onChange` when the preference takes a value other than the last one
// seen; the value at the time of the call counts as seen.
template<typename T, typename Signal>
void onEachChange(UserPreferences &preferences, Signal signal, T current, QObject *context,
                  std::function<void()> onChange)
{
    auto last = std::make_shared<T>(std::move(current));
    QObject::connect(&preferences, signal, context,
                     [last, onChange = std::move(onChange)](const T &value) {
                         if (value == *last)
                             return;
                         *last = value;
                         onChange();
                     });
}

QCoro::Task<> drainWhenAlive(QPointer<ResponseAssistantController> self, QUuid meetingId)
{
    if (!self)
        co_return;
    auto draining = self->recordingCaptureStopped(meetingId);
    co_await std::move(draining);
}

} // namespace

ResponseAssistantController::ResponseAssistantController(Services services, QObject *parent)
    : QObject(parent)
    , m_services(std::move(services))
{
    // The clients, the panel, the signposter and the live transcript come made;
    // what stays is the wiring, in the order the engine relies on.
    subscribeToDoubleClickPreferences();

    const QPointer<ResponseAssistantController> self(this);
    RecordingCoordinator &coordinator = m_services.coordinator;
    coordinator.onRecordingStopRequested = [self](const QUuid &meetingId) {
        if (self)
            self->recordingStopRequested(meetingId);
    };
    coordinator.onRecordingCaptureStopped = [self](QUuid meetingId) {
        return drainWhenAlive(self, meetingId);
    };

    if (m_services.pruneJournal)
        m_services.pruneJournal(journalRetentionDays);
}

ResponseAssistantController::~ResponseAssistantController()
{
    // Suspended tasks end at their next check instead of waiting forever.
    cancelCatchUp();
    cancelCurrentTask();
}

const QLoggingCategory &ResponseAssistantController::signpostCategory()
{
    return lcResponseAssistant();
}

void ResponseAssistantController::subscribeToDoubleClickPreferences()
{
    UserPreferences &preferences = m_services.preferences;
    const QPointer<ResponseAssistantController> self(this);
    const auto cancelSecondary = [self] {
        if (self)
            self->m_doubleClickRunner.cancel();
    };
    onEachChange(preferences, &UserPreferences::responseAssistantEnabledChanged,
                 preferences.responseAssistantEnabled(), this, cancelSecondary);
    onEachChange(preferences, &UserPreferences::responseAssistantDoubleClickEnabledChanged,
                 preferences.responseAssistantDoubleClickEnabled(), this, cancelSecondary);
    onEachChange(preferences, &UserPreferences::responseAssistantProviderChanged,
                 preferences.responseAssistantProvider(), this, cancelSecondary);
    onEachChange(preferences, &UserPreferences::responseAssistantOpenAIModelChanged,
                 preferences.responseAssistantOpenAIModel(), this, cancelSecondary);
}

// MARK: Triggers

void ResponseAssistantController::trigger(qint64 actionSlot)
{
    m_doubleClickRunner.cancel();
    dropBindingOfGoneMeeting();

    const QString profileID = m_services.bindingStore.profileIDForActionResolution(
        m_services.preferences.responseAssistantActiveProfileID());
    const auto selection = ResponseAssistantActionSelection::create(
        ResponseAssistantProfile::profile(profileID), actionSlot);
    if (!selection) {
        showError(
            QStringLiteral("The selected profile does not define action M%1.").arg(actionSlot),
            std::nullopt);
        return;
    }
    trigger(*selection);
}

void ResponseAssistantController::trigger(const ResponseAssistantActionSelection &selection)
{
    UserPreferences &preferences = m_services.preferences;
    const auto anchor = recordingAnchor();
    cancelCurrentTask();

    const QUuid generationID = Uuid::create();
    m_doubleClickRunner.prepare(generationID);
    std::optional<ResponseAssistantDoubleClickEffort> doubleClickEffort;
    if (preferences.responseAssistantDoubleClickEnabled())
        doubleClickEffort = preferences.responseAssistantDoubleClickEffort();

    m_services.window.beginGeneration(anchor ? std::optional(anchor->meetingID) : boundMeetingID(),
                                      selection.reference, generationID);

    const ResponseAssistantProvider provider = preferences.responseAssistantProvider();
    std::optional<QString> apiKey;
    if (const auto refused = refusal(provider, apiKey)) {
        showError(*refused, selection);
        return;
    }

    Generation generation;
    generation.apiKey = *apiKey;
    generation.provider = provider;
    generation.configuration = configuration(provider, selection, anchor);
    generation.doubleClickEffort = doubleClickEffort;
    generation.generationID = generationID;
    generation.selection = selection;
    generation.shortcut = m_services.signposter.beginInterval(
        QStringLiteral("shortcut.fired"), m_services.signposter.makeSignpostID());
    generation.firedAt = m_services.clock.now();
    generation.recordingAnchor = anchor;

    m_currentTask.emplace();
    generation.cancellation = m_currentTask->token();
    m_currentGeneration = generation;
    runOnce(QPointer(this), std::move(generation));
}

std::optional<QString> ResponseAssistantController::refusal(ResponseAssistantProvider provider,
                                                            std::optional<QString> &apiKey)
{
    const UserPreferences &preferences = m_services.preferences;
    if (!preferences.responseAssistantEnabled())
        return QStringLiteral(
            "Response assistant is off — enable it in Settings → AI Response Assistant.");
    if (!canAdmitTrigger(m_services.coordinator.state(), m_services.coordinator.isStopping()))
        return QStringLiteral("Recording capture is stopping — retry when transcription begins.");
    const auto migration = ResponseAssistantPromptMigration::status(
        preferences.responseAssistantSystemPromptOverride());
    if (migration.kind == ResponseAssistantPromptMigration::Status::Kind::customLegacyPrompt)
        return QStringLiteral(
            "Your legacy whole-profile prompt is preserved but cannot be safely converted into "
            "M1/M2/M3 actions. Reset it in Settings → AI Response Assistant, then retry.");

    ResponseAssistantKeychain &keychain = provider == ResponseAssistantProvider::anthropic
        ? static_cast<ResponseAssistantKeychain &>(m_services.anthropicKeychain)
        : m_services.openAIKeychain;
    // Answers from memory; while the keyring is silent it also asks it again,
    // so a Retry once it answers goes through.
    apiKey = keychain.getKey();
    if (apiKey && !apiKey->isEmpty())
        return std::nullopt;
    // A keyring that cannot answer is not a missing key: sending the user to add
    // a key they already stored would mislead them.
    if (keychain.status() == ResponseAssistantKeychain::Status::unavailable)
        return QStringLiteral("Couldn't read your %1 API key: the keyring is unavailable. "
                              "Unlock it, then retry.")
            .arg(displayName(provider));
    return QStringLiteral("Add your %1 API key in Settings → AI Response Assistant.")
        .arg(displayName(provider));
}

ResponseAssistantRequestConfiguration
ResponseAssistantController::configuration(ResponseAssistantProvider provider,
                                           const ResponseAssistantActionSelection &selection,
                                           const std::optional<RecordingAnchor> &anchor) const
{
    const UserPreferences &preferences = m_services.preferences;
    ResponseAssistantRequestConfiguration configuration;
    configuration.transcriptWindowMinutes = preferences.responseAssistantTranscriptWindowMinutes();
    configuration.model = provider == ResponseAssistantProvider::anthropic
        ? preferences.responseAssistantModel()
        : preferences.responseAssistantOpenAIModel();
    configuration.fastMode = preferences.responseAssistantFastMode();
    configuration.effortTier = preferences.responseAssistantEffort();
    configuration.preWarmEnabled = preferences.responseAssistantPreWarm();
    configuration.format.bulletCount = preferences.responseAssistantBulletCount();
    configuration.format.wordMin = preferences.responseAssistantWordMin();
    configuration.format.wordMax = preferences.responseAssistantWordMax();
    configuration.sharedInstructionsOverride =
        preferences.responseAssistantSharedInstructionsOverride(selection.profile.id);
    configuration.requiredMeetingID = anchor ? std::optional(anchor->meetingID) : boundMeetingID();
    return configuration;
}

void ResponseAssistantController::showError(
    const QString &message, const std::optional<ResponseAssistantActionSelection> &retrying)
{
    showPanel(retrying);
    m_services.window.setState(State::error(message));
}

void ResponseAssistantController::showPanel(
    const std::optional<ResponseAssistantActionSelection> &retrying)
{
    const QPointer<ResponseAssistantController> self(this);
    m_services.window.show(
        [self] {
            if (self)
                self->dismiss();
        },
        [self, retrying] {
            if (!self)
                return;
            if (retrying)
                self->trigger(*retrying);
            else
                self->trigger(qint64(1));
        });
}

bool ResponseAssistantController::canAdmitTrigger(const RecordingState &state, bool isStopping)
{
    return !(isStopping && state.as<RecordingState::Recording>());
}

std::optional<ResponseAssistantController::RecordingAnchor>
ResponseAssistantController::recordingAnchor() const
{
    if (const auto *recording = m_services.coordinator.state().as<RecordingState::Recording>())
        return RecordingAnchor {recording->meetingId, recording->startedAt};
    return std::nullopt;
}

std::optional<QUuid> ResponseAssistantController::boundMeetingID() const
{
    if (const auto &binding = m_services.bindingStore.current())
        return binding->meetingID;
    return std::nullopt;
}

void ResponseAssistantController::dropBindingOfGoneMeeting()
{
    const auto bound = boundMeetingID();
    if (!bound || m_services.meetings.meeting(*bound))
        return;
    const auto anchor = recordingAnchor();
    if (anchor && anchor->meetingID == *bound)
        return;
    m_services.bindingStore.forget(*bound);
    qCInfo(lcResponseAssistantController).noquote()
        << QStringLiteral("Dropped the profile binding of deleted meeting %1")
               .arg(Uuid::toString(*bound));
}

void ResponseAssistantController::cancelCurrentTask()
{
    if (auto task = std::exchange(m_currentTask, std::nullopt))
        task->cancel();
}

void ResponseAssistantController::dismiss()
{
    m_doubleClickRunner.cancel();
    cancelCurrentTask();
    m_services.window.hide();
}

// MARK: Generation run

// What one run builds before its request, shared with its visible-text
// callback while the answer streams.
struct ResponseAssistantController::Run
{
    ResponseAssistantProfile::LoadedContext context;
    LiveTranscriptSnapshot snapshot;
    PromptSubject subject;
    QString prefix;
    ResponseAssistantThreadStore::Prepared prepared;
    QString userMessage;
    ResponseAssistantRequest request;

    bool firstText = false;
    ResponseDiagnostics diagnostics;
    QDateTime requestStart;
    SignpostInterval requestSent;
    SignpostInterval firstTextDelta;
    SignpostInterval messageStop;
};

QString ResponseAssistantController::cacheablePrefix(const ResponseAssistantProfile &profile,
                                                     const QString &sharedInstructionsOverride,
                                                     const QString &contextText)
{
    const QString sharedInstructions =
        ResponseAssistantPromptMigration::effectiveSharedInstructions(sharedInstructionsOverride,
                                                                      profile.sharedInstructions);
    return ResponseAssistantPromptBuilder::stablePrefix(profile, sharedInstructions, contextText);
}

void ResponseAssistantController::preWarmIfEnabled() { }

QCoro::Task<> ResponseAssistantController::runOnce(QPointer<ResponseAssistantController> self,
                                                   Generation generation)
{
    const CancellationToken cancellation = generation.cancellation;
    if (!self || cancellation.isCancelled())
        co_return;
    const ResponseAssistantActionSelection &selection = generation.selection;
    const ResponseAssistantRequestConfiguration &configuration = generation.configuration;
    self->showPanel(selection);

    auto run = std::make_shared<Run>();
    std::optional<QString> contextError;
    try {
        run->context = selection.profile.loadContextWithInventory(self->m_services.clock);
    } catch (const FileSystemError &error) {
        contextError = error.description();
    }
    if (contextError) {
        if (cancellation.isCancelled())
            co_return;
        qCCritical(lcResponseAssistantController).noquote()
            << QStringLiteral("Context load failed: %1").arg(*contextError);
        self->refuse(QStringLiteral("Couldn't read your context folder: ") + *contextError,
                     generation, std::nullopt);
        co_return;
    }
    const QString storyIndex = storyIndexOf(selection.profile);

    Signposter &signposter = self->m_services.signposter;
    const SignpostInterval transcriptReady =
        signposter.beginInterval(QStringLiteral("transcript.ready"), signposter.makeSignpostID());
    std::optional<QString> sliceError;
    try {
        auto window = self->m_services.liveTranscript.lastMinutes(windowMinutes(configuration),
                                                                  configuration.requiredMeetingID);
        run->snapshot = co_await std::move(window);
    } catch (const std::exception &error) {
        sliceError = QString::fromUtf8(error.what());
    }
    // A controller that went away cancelled the run on its way out.
    if (!self)
        co_return;
    if (sliceError) {
        if (cancellation.isCancelled())
            co_return;
        qCCritical(lcResponseAssistantController).noquote()
            << QStringLiteral("Transcript slice failed: %1").arg(*sliceError);
        self->refuse(QStringLiteral("Couldn't read the recent transcript: ") + *sliceError,
                     generation, transcriptReady);
        co_return;
    }
    self->m_services.signposter.endInterval(transcriptReady);
    if (cancellation.isCancelled())
        co_return;

    using Resolution = ResponseAssistantProfileBindingStore::Resolution;
    const Resolution resolution =
        self->m_services.bindingStore.resolve(run->snapshot.sourceMeetingId, selection.profile.id);
    if (resolution.kind == Resolution::Kind::waitingForMeeting) {
        self->refuse(settlingText, generation, std::nullopt);
        co_return;
    }
    const auto subject = resolution.kind == Resolution::Kind::ready
        ? promptSubject(run->snapshot, configuration.transcriptWindowMinutes)
        : std::nullopt;
    if (!subject) {
        self->refuse(noTranscriptText, generation, std::nullopt);
        co_return;
    }
    run->subject = *subject;

    ResponseAssistantController &controller = *self;
    ResponseAssistantPanelControl &window = controller.m_services.window;
    Clock &clock = controller.m_services.clock;
    const auto &anchor = generation.recordingAnchor;
    if (!anchor || anchor->meetingID != subject->sourceMeetingId)
        window.bindGeneration(subject->sourceMeetingId);
    run->diagnostics.transcriptMs = generation.firedAt.msecsTo(clock.now());
    if (generation.provider == ResponseAssistantProvider::openAI)
        run->diagnostics.requestedServiceTier =
            configuration.fastMode ? QStringLiteral("priority") : QStringLiteral("default");
    window.setLastDiagnostics(run->diagnostics);
    window.setLastEffortTier(configuration.effortTier);
    window.setLastContextFileCount(run->context.files.size());
    if (cancellation.isCancelled())
        co_return;

    run->prefix = cacheablePrefix(selection.profile, configuration.sharedInstructionsOverride,
                                  run->context.text);
    run->prepared = controller.m_threadStore.prepare(subject->sourceMeetingId, configuration.model);
    const quint64 requestID = signposter.makeSignpostID();
    run->requestSent = signposter.beginInterval(QStringLiteral("request.sent"), requestID);
    run->firstTextDelta = signposter.beginInterval(QStringLiteral("first.text.delta"), requestID);
    run->messageStop = signposter.beginInterval(QStringLiteral("message.stop"), requestID);
    run->firstText = false;
    run->requestStart = clock.now();

    const QString effort = generation.provider == ResponseAssistantProvider::anthropic
        ? wireValues(configuration.effortTier).effort
        : openAIReasoningEffort(configuration.effortTier, configuration.model);
    run->userMessage = ResponseAssistantPromptBuilder::currentUserMessage(
        selection.action, selection.reference, configuration.format, storyIndex, subject->message);
    run->request = ResponseAssistantRequest::realCall(
        run->prefix, QString(), run->prepared.priorTurns, run->userMessage, configuration.model,
        configuration.fastMode, answerMaxTokens, QStringLiteral("disabled"), effort);

    const QDateTime firedAt = generation.firedAt;
    auto onVisibleContent = [self, run, firedAt](const QString &text) {
        if (!self)
            return;
        if (!run->firstText && hasVisibleContent(text)) {
            run->firstText = true;
            Signposter &signposter = self->m_services.signposter;
            signposter.endInterval(run->requestSent);
            signposter.endInterval(run->firstTextDelta);
            const QDateTime now = self->m_services.clock.now();
            const qint64 ttfb = firedAt.msecsTo(now);
            run->diagnostics.timeToFirstTokenMs = ttfb;
            run->diagnostics.networkPrefillMs = run->requestStart.msecsTo(now);
            self->m_services.window.setLastTTFBMillis(ttfb);
            self->m_services.window.setLastDiagnostics(run->diagnostics);
        }
        if (run->firstText)
            self->m_services.window.setState(State::streaming(text));
    };
    auto streaming = ResponseAssistantAttemptRunner::run(
        run->request, controller.streamFactory(generation),
        [cancellation] { return cancellation.isCancelled(); }, std::move(onVisibleContent),
        cancellation);
    const ResponseAssistantAttemptRunner::Outcome outcome = co_await std::move(streaming);
    if (outcome.wasCancelled || !self)
        co_return;
    self->finishRun(generation, *run, outcome);
}

ResponseAssistantAttemptRunner::StreamFactory
ResponseAssistantController::streamFactory(const Generation &generation)
{
    const QPointer<ResponseAssistantController> self(this);
    return [self, provider = generation.provider,
            apiKey = generation.apiKey](const ResponseAssistantRequest &request) {
        if (self)
            return self->m_services.client.stream(provider, request, apiKey);
        // Only a cancelled run gets here; an ended stream lets it stop.
        auto ended = std::make_unique<ResponseAssistantStream>();
        ended->finish();
        return ended;
    };
}

void ResponseAssistantController::finishRun(const Generation &generation, Run &run,
                                            const ResponseAssistantAttemptRunner::Outcome &outcome)
{
    Signposter &signposter = m_services.signposter;
    if (!run.firstText) {
        signposter.endInterval(run.requestSent);
        signposter.endInterval(run.firstTextDelta);
    }
    signposter.endInterval(run.messageStop);
    signposter.endInterval(generation.shortcut);

    const AnthropicUsage &usage = outcome.accumulatedUsage;
    if (usage.serviceTier)
        run.diagnostics.actualServiceTier = usage.serviceTier;
    qCInfo(lcResponseAssistantController).noquote()
        << QStringLiteral("%1 usage: input=%2 cache_read=%3 cache_create=%4 output=%5 stop=%6")
               .arg(displayName(generation.provider), countText(usage.inputTokens),
                    countText(usage.cacheReadInputTokens),
                    countText(usage.cacheCreationInputTokens), countText(usage.outputTokens),
                    outcome.stopReason ? stopReasonName(*outcome.stopReason)
                                       : QStringLiteral("nil"));

    ResponseDiagnostics &diagnostics = run.diagnostics;
    diagnostics.totalMs = generation.firedAt.msecsTo(m_services.clock.now());
    diagnostics.outputTokens = usage.outputTokens;
    diagnostics.reasoningTokens = usage.reasoningTokens;
    diagnostics.inputTokens = usage.inputTokens;
    diagnostics.cacheReadTokens = usage.cacheReadInputTokens;
    diagnostics.cacheCreateTokens = usage.cacheCreationInputTokens;
    m_services.window.setLastDiagnostics(diagnostics);

    const ResponseAssistantActionSelection &selection = generation.selection;
    JournalHandOff entry;
    entry.outcome = outcome;
    entry.sourceMeetingId = run.subject.sourceMeetingId;
    entry.firedAt = generation.firedAt;
    entry.model = generation.configuration.model;
    entry.profile = selection.profile;
    entry.action = selection.reference;
    entry.systemPromptCached = run.prefix;
    entry.userMessage = run.userMessage;
    entry.responseContent = outcome.responseContent;
    entry.stopReason = outcome.stopReason;
    entry.diagnostics = diagnostics;
    entry.contextFiles = run.context.files;
    entry.threadState = run.prepared.journalState;
    entry.retryOccurred = outcome.retryOccurred;
    entry.attribution = run.snapshot.attribution;
    entry.preWarmEnabled = generation.configuration.preWarmEnabled;

    if (outcome.terminalError) {
        const QString message = outcome.retryOccurred
            ? QStringLiteral("Retry attempt failed: %1. First attempt returned no visible text "
                             "despite billed output. Try the trigger again.")
                  .arg(description(*outcome.terminalError))
            : QStringLiteral("LLM stream failed: ") + description(*outcome.terminalError);
        qCCritical(lcResponseAssistantController).noquote() << message;
        entry.errorMessage = message;
        writeJournal(entry);
        showError(message, selection);
        return;
    }

    if (!outcome.appendEligible()) {
        const QString message = noAnswerText(outcome);
        entry.errorMessage = message;
        writeJournal(entry);
        showError(message, selection);
        return;
    }

    ResponseAssistantGenerationSnapshot snapshot;
    snapshot.responseContent = outcome.responseContent;
    snapshot.action = selection.reference;
    snapshot.firedAt = generation.firedAt;
    const auto &anchor = generation.recordingAnchor;
    if (anchor && anchor->meetingID == run.subject.sourceMeetingId)
        snapshot.recordingElapsedSeconds =
            std::max<qint64>(0, anchor->startedAt.msecsTo(generation.firedAt) / 1000);
    snapshot.ttfbMillis = diagnostics.timeToFirstTokenMs;
    snapshot.diagnostics = diagnostics;
    snapshot.effortTier = generation.configuration.effortTier;
    snapshot.contextFileCount = run.context.files.size();
    const bool accepted =
        m_services.window.completeGeneration(snapshot, run.subject.sourceMeetingId);
    writeJournal(entry);
    // The thread keeps the exchange even when the history did not take it: the
    // next request should still know what was answered.
    m_threadStore.accept(run.subject.sourceMeetingId, selection.reference, outcome, run.prepared,
                         ResponseAssistantThreadStore::engineExchangeCap);
    if (accepted && generation.doubleClickEffort
        && ResponseAssistantDoubleClick::isEligible(selection.reference.id, generation.provider,
                                                    generation.configuration.model, outcome))
        startSecondaryAnswer(generation, run, outcome);
}

void ResponseAssistantController::startSecondaryAnswer(
    const Generation &generation, const Run &run,
    const ResponseAssistantAttemptRunner::Outcome &outcome)
{
    const ResponseAssistantRequestConfiguration &configuration = generation.configuration;
    const QUuid meetingID = run.subject.sourceMeetingId;
    std::optional<QString> latestTranscript;
    const auto cached =
        m_services.liveTranscript.cachedSnapshot(meetingID, windowMinutes(configuration));
    if (cached && cached->body != run.snapshot.body && !cached->body.isEmpty()) {
        if (const auto latest = promptSubject(*cached, configuration.transcriptWindowMinutes))
            latestTranscript = latest->message;
    }
    const ResponseAssistantRequest request = ResponseAssistantDoubleClick::request(
        run.request, outcome.responseContent, latestTranscript, configuration.format,
        *generation.doubleClickEffort);
    const QPointer<ResponseAssistantController> self(this);
    const QUuid generationID = generation.generationID;
    m_doubleClickRunner.start(generationID, request, streamFactory(generation),
                              [self, generationID, meetingID](const QString &text) {
                                  if (self)
                                      self->m_services.window.completeDoubleClick(
                                          text, generationID, meetingID);
                              });
}

void ResponseAssistantController::refuse(const QString &message, const Generation &generation,
                                         const std::optional<SignpostInterval> &transcriptReady)
{
    showError(message, generation.selection);
    if (transcriptReady)
        m_services.signposter.endInterval(*transcriptReady);
    m_services.signposter.endInterval(generation.shortcut);
}

void ResponseAssistantController::writeJournal(const JournalHandOff &entry)
{
    // The journal writer takes the entry from here; until it exists, only the
    // observer sees it.
    if (m_services.onJournalHandOff)
        m_services.onJournalHandOff(entry);
}

// MARK: Recording hooks

void ResponseAssistantController::recordingDidStart(const QUuid &meetingId)
{
    UserPreferences &preferences = m_services.preferences;
    m_services.bindingStore.recordingDidStart(meetingId,
                                              preferences.responseAssistantActiveProfileID());
    if (m_services.window.beginMeeting(meetingId)) {
        // An answer of an earlier meeting leaves the screen when a new one records.
        m_doubleClickRunner.cancel();
        cancelCurrentTask();
        m_services.window.hide();
    }
    if (!preferences.responseAssistantEnabled() || m_services.coordinator.isStopping())
        return;
    if (m_transcriptCatchUpMeetingId == meetingId)
        return;
    if (!m_services.liveTranscript.recordingDidStart(meetingId))
        return; // still draining from a stop requested for it

    cancelCatchUp();
    m_transcriptCatchUpMeetingId = meetingId;
    m_transcriptCatchUpTask.emplace();
    catchUpLoop(QPointer(this), meetingId, m_transcriptCatchUpTask->token());
}

void ResponseAssistantController::recordingDidDisable(const QUuid &meetingId)
{
    m_doubleClickRunner.cancel();
    if (m_transcriptCatchUpMeetingId != meetingId)
        return;
    m_transcriptCatchUpMeetingId.reset();
    cancelCatchUp();
}

void ResponseAssistantController::recordingStopRequested(const QUuid &meetingId)
{
    m_doubleClickRunner.cancel();
    if (m_transcriptCatchUpMeetingId == meetingId) {
        m_transcriptCatchUpMeetingId.reset();
        cancelCatchUp();
    }
    m_services.liveTranscript.beginDrain(meetingId);
}

QCoro::Task<> ResponseAssistantController::recordingCaptureStopped(QUuid meetingId)
{
    auto draining = m_services.liveTranscript.drain(meetingId);
    co_await std::move(draining);
}

void ResponseAssistantController::cancelCatchUp()
{
    if (auto task = std::exchange(m_transcriptCatchUpTask, std::nullopt))
        task->cancel();
}

QCoro::Task<> ResponseAssistantController::catchUpLoop(QPointer<ResponseAssistantController> self,
                                                       QUuid meetingId, CancellationToken token)
{
    while (!token.isCancelled()) {
        if (!self)
            co_return;
        Clock &clock = self->m_services.clock;
        auto sleeping = sleepFor(clock, catchUpInterval, token);
        if (!co_await std::move(sleeping))
            co_return;
        if (!self || self->m_transcriptCatchUpMeetingId != meetingId)
            co_return;
        const auto *recording =
            self->m_services.coordinator.state().as<RecordingState::Recording>();
        if (!recording || recording->meetingId != meetingId)
            co_return;
        UserPreferences &preferences = self->m_services.preferences;
        if (!preferences.responseAssistantEnabled())
            co_return;

        const auto began = clock.uptime();
        const int minutes = int(preferences.responseAssistantTranscriptWindowMinutes());
        auto refreshing = self->m_services.liveTranscript.catchUp(meetingId, minutes);
        co_await std::move(refreshing);
        // The clock may be gone with the controller; the time was taken before.
        if (!self)
            co_return;
        const qint64 elapsed = (self->m_services.clock.uptime() - began).count();
        qCInfo(lcResponseAssistantController, "Background transcript catch-up completed in %ldms",
               long(elapsed));
    }
}

// MARK: Transcript request text

std::optional<ResponseAssistantController::PromptSubject>
ResponseAssistantController::promptSubject(const LiveTranscriptSnapshot &snapshot, qint64 minutes)
{
    if (!snapshot.sourceMeetingId)
        return std::nullopt;
    if (snapshot.isEmpty()) {
        if (!snapshot.permitsStartupIntroduction)
            return std::nullopt;
        return PromptSubject {*snapshot.sourceMeetingId, startupText};
    }
    QString message = transcriptLeadIn + QString::number(minutes) + transcriptAfterMinutes;
    if (snapshot.attribution) {
        if (const auto note = snapshot.attribution->promptNote())
            message += u'\n' + *note;
    }
    message += QStringLiteral("\n\n") + snapshot.body;
    return PromptSubject {*snapshot.sourceMeetingId, message};
}

} // namespace quenrow
