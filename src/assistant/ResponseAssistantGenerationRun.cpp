/*
 * Carries an admitted trigger through context, transcript, profile binding and prompt to a
 * streamed answer, then records how it ended. runOnce() is a coroutine that gathers its material
 * in a shared Run, refuses early when a piece is missing, and streams through the attempt runner
 * while a callback updates the panel. finishRun() closes the timings, fills one journal entry, and
 * shows an error or stores the answer in panel and thread, after which a secondary answer may
 * start. Warm-ups run beside this and share the prompt prefix cache, so that both send the same
 * system prompt.
 */
#include "assistant/AnthropicKeychain.h"
#include "assistant/OpenAIKeychain.h"
#include "assistant/ResponseAssistantClient.h"
#include "assistant/ResponseAssistantController.h"
#include "assistant/ResponseAssistantDoubleClick.h"
#include "assistant/ResponseAssistantPanelControl.h"
#include "assistant/ResponseAssistantProfileBindingStore.h"
#include "assistant/StopReasonName.h"
#include "assistant/TriggerJournal.h"
#include "assistant/VisibleText.h"
#include "base/Clock.h"
#include "base/FileSystemError.h"
#include "base/Logging.h"
#include "platform/speech/Sha256.h"
#include "preferences/ResponseAssistantPromptMigration.h"
#include "preferences/UserPreferences.h"
#include "recording/RecordingCoordinator.h"
#include "transcription/LiveTranscript.h"

#include <algorithm>
#include <limits>
#include <memory>

// The generation run of the engine: from an admitted trigger to the answer in
// the panel, or its refusal or failure.

namespace quenrow {

QUENROW_DECLARE_LOGGING_CATEGORY(lcResponseAssistantController)

namespace {

using State = ResponseAssistantWindowState;

const QString settlingText =
    QStringLiteral("This recording's transcript is still settling. Quenrow will not substitute "
                   "an older meeting; retry in a moment.");
const QString noTranscriptText =
    QStringLiteral("No transcript available yet. Start a recording first.");

// The source clamps the window itself; this only keeps a stored value in range.
int windowMinutes(const ResponseAssistantRequestConfiguration &configuration)
{
    // A plain cast could wrap a large stored number into a quite different window; here 3000000000
    // becomes 2147483647.
    return int(std::clamp<qint64>(configuration.transcriptWindowMinutes,
                                  std::numeric_limits<int>::min(),
                                  std::numeric_limits<int>::max()));
}

QString countText(const std::optional<qint64> &count)
{
    // A logged -1 means that the provider reported no count, as opposed to a reported 0.
    return QString::number(count.value_or(-1));
}

// Why a stream that ended without error left nothing to show.
QString noAnswerText(const ResponseAssistantAttemptRunner::Outcome &outcome)
{
    using Kind = AnthropicStopReason::Kind;
    // A missing stop reason is handled as endTurn, which returns below. The final return may
    // therefore dereference the stop reason.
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
    // The number in this text repeats answerMaxTokens by hand, so the two have to be changed
    // together.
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

} // namespace

// What one run builds before its request, shared with its visible-text
// callback while the answer streams.
struct ResponseAssistantController::Run
{
    ResponseAssistantProfile::LoadedContext context;
    LiveTranscriptSnapshot snapshot;
    PromptSubject subject;
    // The exact system prompt sent, kept because the journal stores and hashes the same text.
    QString prefix;
    // Supplies the earlier turns for the request and the thread state for the journal, and goes
    // back to the thread store when the answer is accepted.
    ResponseAssistantThreadStore::Prepared prepared;
    QString userMessage;
    ResponseAssistantRequest request;

    // Turns true once, at the first visible text. It opens the panel to streaming updates and
    // tells finishRun() which intervals are already closed.
    bool firstText = false;
    // Filled in stages: the transcript time before the request, the first-token times while
    // streaming, and totals and token counts at the end.
    ResponseDiagnostics diagnostics;
    // The base of networkPrefillMs, which thus leaves out the time spent on context and
    // transcript.
    QDateTime requestStart;
    // The three intervals begin together under one signpost ID. The first two end at the first
    // visible text, or in finishRun() if none came; messageStop ends in finishRun().
    SignpostInterval requestSent;
    SignpostInterval firstTextDelta;
    SignpostInterval messageStop;
};

QString ResponseAssistantController::cacheablePrefix(const ResponseAssistantProfile &profile,
                                                     const QString &sharedInstructionsOverride,
                                                     const QString &contextText)
{
    // The override is resolved here, inside the shared builder, so a trigger and a warm-up cannot
    // disagree about which instructions apply.
    const QString sharedInstructions =
        ResponseAssistantPromptMigration::effectiveSharedInstructions(sharedInstructionsOverride,
                                                                      profile.sharedInstructions);
    return ResponseAssistantPromptBuilder::stablePrefix(profile, sharedInstructions, contextText);
}

QString ResponseAssistantController::prefixFor(const ResponseAssistantProfile &profile,
                                               const QString &sharedInstructionsOverride,
                                               const QString &contextText)
{
    // A context reused from the cache shares its text, which spares comparing it.
    const auto sameText = [](const QString &a, const QString &b) {
        return (a.constData() == b.constData() && a.size() == b.size()) || a == b;
    };
    // One entry is kept, so switching between two profiles rebuilds the prefix at each switch.
    // Each input of cacheablePrefix() has to be compared here; one left out would let a changed
    // setting go on sending the old prompt.
    if (!m_lastPrefix || !(m_lastPrefix->profile == profile)
        || m_lastPrefix->sharedInstructionsOverride != sharedInstructionsOverride
        || !sameText(m_lastPrefix->contextText, contextText))
        m_lastPrefix =
            PrefixInputs {profile, sharedInstructionsOverride, contextText,
                          cacheablePrefix(profile, sharedInstructionsOverride, contextText)};
    return m_lastPrefix->prefix;
}

void ResponseAssistantController::preWarmIfEnabled()
{
    const UserPreferences &preferences = m_services.preferences;
    const ResponseAssistantProvider provider = preferences.responseAssistantProvider();
    // The cast gives both branches a common type; the two keychain classes could not otherwise
    // meet in one conditional expression.
    ResponseAssistantKeychain &keychain = provider == ResponseAssistantProvider::anthropic
        ? static_cast<ResponseAssistantKeychain &>(m_services.anthropicKeychain)
        : m_services.openAIKeychain;
    // A keyring that has not answered gives no key: a warm-up is only an
    // optimisation, so it is skipped rather than reported.
    const std::optional<QString> apiKey = keychain.getKey();
    if (!preferences.responseAssistantEnabled() || !preferences.responseAssistantPreWarm())
        return;
    if (!apiKey || apiKey->isEmpty())
        return;
    // An override classed as a custom legacy prompt ends the attempt before the context folder is
    // touched.
    const auto migration = ResponseAssistantPromptMigration::status(
        preferences.responseAssistantSystemPromptOverride());
    if (migration.kind == ResponseAssistantPromptMigration::Status::Kind::customLegacyPrompt)
        return;

    // While recording, the profile the recording pinned is the one its triggers use.
    const QString selectedProfileID = preferences.responseAssistantActiveProfileID();
    const QString profileID = m_services.coordinator.state().as<RecordingState::Recording>()
        ? m_services.bindingStore.profileIDForActionResolution(selectedProfileID)
        : selectedProfileID;
    const ResponseAssistantProfile profile = ResponseAssistantProfile::profile(profileID);
    ResponseAssistantProfile::LoadedContext context;
    // The context comes through the same cache that runOnce() uses, so a warm-up reads the context
    // the way a trigger does.
    try {
        context = m_contextCache.context(profile, m_services.clock);
    } catch (const FileSystemError &) {
        return; // the trigger reports an unreadable context folder; a warm-up stays silent
    }

    PreWarm warmUp;
    warmUp.provider = provider;
    warmUp.apiKey = *apiKey;
    // This also fills m_lastPrefix, so a trigger with the same profile, override and context
    // reuses the string without building it again.
    warmUp.prefix = prefixFor(
        profile, preferences.responseAssistantSharedInstructionsOverride(profile.id), context.text);
    warmUp.model = provider == ResponseAssistantProvider::anthropic
        ? preferences.responseAssistantModel()
        : preferences.responseAssistantOpenAIModel();
    warmUp.fastMode = preferences.responseAssistantFastMode();
    const ResponseEffort tier = preferences.responseAssistantEffort();
    // The OpenAI mapping depends on the model, so the model must be set first. runOnce() maps the
    // tier in the same way.
    warmUp.effort = provider == ResponseAssistantProvider::anthropic
        ? wireValues(tier).effort
        : openAIReasoningEffort(tier, warmUp.model);
    // Not tracked: dismissing, switching off or stopping a recording leaves it running.
    preWarmOnce(QPointer(this), std::move(warmUp));
}

// Runs one warm-up to its end and leaves a single record on the engine, whether it succeeded or
// failed. A later warm-up overwrites a record that no journal entry has taken yet.
QCoro::Task<> ResponseAssistantController::preWarmOnce(QPointer<ResponseAssistantController> self,
                                                       PreWarm warmUp)
{
    if (!self)
        co_return;
    TriggerJournalEntry::PreWarmRecord record;
    // The start is taken before the stream is opened, so the duration covers connecting as well.
    record.firedAt = self->m_services.clock.now();
    // OpenAI's client raises the single output token to its own minimum.
    const ResponseAssistantRequest request = ResponseAssistantRequest::preWarm(
        warmUp.prefix, warmUp.model, warmUp.fastMode, 1, QStringLiteral("disabled"), warmUp.effort);
    // A requested tier is recorded for OpenAI alone; for the other provider the field stays unset.
    if (warmUp.provider == ResponseAssistantProvider::openAI)
        record.requestedServiceTier =
            warmUp.fastMode ? QStringLiteral("priority") : QStringLiteral("default");

    std::unique_ptr<ResponseAssistantStream> stream =
        self->m_services.client.stream(warmUp.provider, request, warmUp.apiKey);
    // The engine going away deletes the stream, which aborts its request and ends a
    // pending next(); nothing of the engine is touched after that.
    const CancellationToken engineGone = self->m_preWarms.token();
    for (;;) {
        bool abandoned = false;
        CancellationRegistration whileWaiting = engineGone.onCancelled([&stream, &abandoned] {
            abandoned = true;
            stream.reset();
        });
        std::optional<ResponseAssistantStream::Item> next;
        if (!abandoned)
            next = co_await stream->next();
        whileWaiting.reset();
        // This has to come before the item is read: an abandoned pass may have no item at all.
        if (abandoned)
            co_return;
        const ResponseAssistantStream::Item &item = *next;
        if (const auto *event = std::get_if<AnthropicStreamEvent>(&item)) {
            switch (event->kind()) {
            case AnthropicStreamEvent::Kind::textDelta:
                break;
            case AnthropicStreamEvent::Kind::usage: {
                // Each report stands alone here: an absent count clears an earlier one.
                const AnthropicUsage &usage = event->usageReport();
                record.cacheCreateTokens = usage.cacheCreationInputTokens;
                record.cacheReadTokens = usage.cacheReadInputTokens;
                // Unlike the counts, a tier once reported survives a later report that lacks one.
                if (usage.serviceTier)
                    record.actualServiceTier = usage.serviceTier;
                break;
            }
            // Any stop reason counts as success, since a reply limited to one token is expected to
            // end at its cap.
            case AnthropicStreamEvent::Kind::stop:
                record.success = true;
                break;
            }
            continue;
        }
        // An error and a normal end both leave the loop and are stored below; the error adds its
        // message.
        if (const auto *error = std::get_if<ResponseAssistantStreamError>(&item))
            record.errorMessage = description(*error);
        break;
    }
    stream.reset();
    // The last wait may have outlived the engine, so it is tested again before its clock and its
    // record are used.
    if (!self)
        co_return;
    record.durationMs = record.firedAt.msecsTo(self->m_services.clock.now());
    self->storePreWarm(record);
}

// The generation is taken by value and lives in the coroutine frame, so the references into it
// below stay valid across the waits. The engine is held weakly and has to be tested after each
// wait before it is used.
QCoro::Task<> ResponseAssistantController::runOnce(QPointer<ResponseAssistantController> self,
                                                   Generation generation)
{
    const CancellationToken cancellation = generation.cancellation;
    if (!self || cancellation.isCancelled())
        co_return;
    const ResponseAssistantActionSelection &selection = generation.selection;
    const ResponseAssistantRequestConfiguration &configuration = generation.configuration;
    // The panel appears before any slow work, and gets the selection so that it can offer a retry
    // of the same action.
    self->showPanel(selection);

    // Shared rather than local because the visible-text callback holds it too.
    auto run = std::make_shared<Run>();
    std::optional<QString> contextError;
    try {
        run->context = self->m_contextCache.context(selection.profile, self->m_services.clock);
    } catch (const FileSystemError &error) {
        contextError = error.description();
    }
    if (contextError) {
        // A cancelled run leaves silently; an error shown now could cover what replaced it in the
        // panel.
        if (cancellation.isCancelled())
            co_return;
        qCCritical(lcResponseAssistantController).noquote()
            << QStringLiteral("Context load failed: %1").arg(*contextError);
        // No transcript interval is passed, as it has not begun yet.
        self->refuse(QStringLiteral("Couldn't read your context folder: ") + *contextError,
                     generation, std::nullopt);
        co_return;
    }
    const QString storyIndex = self->m_contextCache.storyIndex(selection.profile);

    Signposter &signposter = self->m_services.signposter;
    const SignpostInterval transcriptReady =
        signposter.beginInterval(QStringLiteral("transcript.ready"), signposter.makeSignpostID());
    std::optional<QString> sliceError;
    try {
        // The required meeting travels with the request for the window. The call and the wait
        // stand in one try block, so a failure in either one ends in the same refusal.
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
        // The interval is still open on this path, so refuse() is asked to close it.
        self->refuse(QStringLiteral("Couldn't read the recent transcript: ") + *sliceError,
                     generation, transcriptReady);
        co_return;
    }
    // Closed before the cancellation test, so that a run cancelled during the wait does not leave
    // it open.
    self->m_services.signposter.endInterval(transcriptReady);
    if (cancellation.isCancelled())
        co_return;

    using Resolution = ResponseAssistantProfileBindingStore::Resolution;
    // The meeting the transcript really came from is resolved, not the one the trigger expected.
    // Waiting for a meeting gives the settling text; any other result that is not ready falls
    // through to the refusal for a missing transcript.
    const Resolution resolution =
        self->m_services.bindingStore.resolve(run->snapshot.sourceMeetingId, selection.profile.id);
    if (resolution.kind == Resolution::Kind::waitingForMeeting) {
        // The transcript interval has ended above; passing it again would end it twice.
        self->refuse(settlingText, generation, std::nullopt);
        co_return;
    }
    // Even a ready binding can yield no subject, namely when promptSubject() finds no meeting or
    // no usable text in the window.
    const auto subject = resolution.kind == Resolution::Kind::ready
        ? promptSubject(run->snapshot, configuration.transcriptWindowMinutes)
        : std::nullopt;
    if (!subject) {
        self->refuse(noTranscriptText, generation, std::nullopt);
        co_return;
    }
    run->subject = *subject;

    // These references hold only up to the wait on the stream, because nothing suspends in
    // between. After it the engine must be reached through the weak pointer again.
    ResponseAssistantController &controller = *self;
    ResponseAssistantPanelControl &window = controller.m_services.window;
    Clock &clock = controller.m_services.clock;
    const auto &anchor = generation.recordingAnchor;
    // Binding happens here when the trigger fired outside a recording, or when the transcript
    // belongs to a meeting other than the one being recorded at the trigger.
    if (!anchor || anchor->meetingID != subject->sourceMeetingId)
        window.bindGeneration(subject->sourceMeetingId);
    // Counted from the trigger, so it includes loading the context as well as waiting for the
    // transcript.
    run->diagnostics.transcriptMs = generation.firedAt.msecsTo(clock.now());
    if (generation.provider == ResponseAssistantProvider::openAI)
        run->diagnostics.requestedServiceTier =
            configuration.fastMode ? QStringLiteral("priority") : QStringLiteral("default");
    window.changeTogether([&] {
        window.setLastDiagnostics(run->diagnostics);
        window.setLastEffortTier(configuration.effortTier);
        window.setLastContextFileCount(run->context.files.size());
    });
    if (cancellation.isCancelled())
        co_return;

    // Built through the one-entry cache, so an unchanged profile, override and context give the
    // same text as the last trigger or warm-up.
    run->prefix = controller.prefixFor(selection.profile, configuration.sharedInstructionsOverride,
                                       run->context.text);
    // The earlier turns depend on the meeting and on the model. The result is kept whole because
    // accept() needs it after the answer.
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
    // Story index and transcript go into the user message, not the system prompt. They may change
    // from one trigger to the next, and the prefix has to stay the same for the provider's cache
    // to match it.
    run->userMessage = ResponseAssistantPromptBuilder::currentUserMessage(
        selection.action, selection.reference, configuration.format, storyIndex, subject->message);
    // The uncached tail is empty: the whole system prompt is in the prefix, which is why the
    // journal entry gets no tail either.
    run->request = ResponseAssistantRequest::realCall(
        run->prefix, QString(), run->prepared.priorTurns, run->userMessage, configuration.model,
        configuration.fastMode, answerMaxTokens, QStringLiteral("disabled"), effort);

    const QDateTime firedAt = generation.firedAt;
    // Leading text without visible content is held back, so the panel does not switch to an answer
    // that looks empty. After the first visible text each call updates the panel.
    auto onVisibleContent = [self, run, firedAt](const QString &text) {
        if (!self)
            return;
        ResponseAssistantPanelControl &window = self->m_services.window;
        if (!run->firstText && hasVisibleContent(text)) {
            run->firstText = true;
            Signposter &signposter = self->m_services.signposter;
            signposter.endInterval(run->requestSent);
            signposter.endInterval(run->firstTextDelta);
            const QDateTime now = self->m_services.clock.now();
            // Two spans end at this instant. With a trigger at 0 ms, a request start at 400 ms and
            // text at 1300 ms, the time to first token is 1300 and the network part 900.
            const qint64 ttfb = firedAt.msecsTo(now);
            run->diagnostics.timeToFirstTokenMs = ttfb;
            run->diagnostics.networkPrefillMs = run->requestStart.msecsTo(now);
            // The chips and the first text appear in one layout.
            window.changeTogether([&] {
                window.setLastTTFBMillis(ttfb);
                window.setLastDiagnostics(run->diagnostics);
                window.setState(State::streaming(text));
            });
            return;
        }
        if (run->firstText)
            window.setState(State::streaming(text));
    };
    auto streaming = ResponseAssistantAttemptRunner::run(
        run->request, controller.streamFactory(generation),
        [cancellation] { return cancellation.isCancelled(); }, std::move(onVisibleContent),
        cancellation);
    const ResponseAssistantAttemptRunner::Outcome outcome = co_await std::move(streaming);
    // A cancelled run stops here without journal entry, error message or thread exchange. The
    // engine is tested as well because the wait may have outlived it.
    if (outcome.wasCancelled || !self)
        co_return;
    self->finishRun(generation, *run, outcome);
}

ResponseAssistantAttemptRunner::StreamFactory
ResponseAssistantController::streamFactory(const Generation &generation)
{
    // Provider and key are copied from the generation, so a second attempt and the secondary
    // answer use what the trigger read, even if the settings have changed since. The weak pointer
    // lets the factory outlive the engine.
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
    // When visible text did arrive, the callback has already closed these two, and they must not
    // be ended again.
    if (!run.firstText) {
        signposter.endInterval(run.requestSent);
        signposter.endInterval(run.firstTextDelta);
    }
    signposter.endInterval(run.messageStop);
    signposter.endInterval(generation.shortcut);

    const AnthropicUsage &usage = outcome.accumulatedUsage;
    // The tier that served the request can differ from the requested one; without a report the
    // field is left as it was.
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
    // The total runs from the trigger to the end of the stream, including a second attempt if
    // there was one.
    diagnostics.totalMs = generation.firedAt.msecsTo(m_services.clock.now());
    diagnostics.outputTokens = usage.outputTokens;
    diagnostics.reasoningTokens = usage.reasoningTokens;
    diagnostics.inputTokens = usage.inputTokens;
    diagnostics.cacheReadTokens = usage.cacheReadInputTokens;
    diagnostics.cacheCreateTokens = usage.cacheCreationInputTokens;
    m_services.window.setLastDiagnostics(diagnostics);

    const ResponseAssistantActionSelection &selection = generation.selection;
    // Filled once for all three endings below; a failure adds its message, and an answer leaves
    // that field empty.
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

    // An error is tested before the content, so a stream that broke off midway counts as failed.
    // The text received until then still goes into the journal entry, but not into the thread.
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

    // The stream ended without an error but its outcome is not fit for the thread, so the panel
    // explains why instead of showing an empty answer.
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
    // The elapsed time makes sense only if the answer is about the recording the trigger fired in.
    // Whole seconds are kept, so 90500 ms gives 90, and a start later than the trigger gives 0.
    if (anchor && anchor->meetingID == run.subject.sourceMeetingId)
        snapshot.recordingElapsedSeconds =
            std::max<qint64>(0, anchor->startedAt.msecsTo(generation.firedAt) / 1000);
    snapshot.ttfbMillis = diagnostics.timeToFirstTokenMs;
    snapshot.diagnostics = diagnostics;
    snapshot.effortTier = generation.configuration.effortTier;
    snapshot.contextFileCount = run.context.files.size();
    // The panel may decline the answer. That blocks the secondary answer below, but neither the
    // journal entry nor the thread exchange.
    const bool accepted =
        m_services.window.completeGeneration(snapshot, run.subject.sourceMeetingId);
    writeJournal(entry);
    // The thread keeps the exchange even when the history did not take it: the
    // next request should still know what was answered.
    m_threadStore.accept(run.subject.sourceMeetingId, selection.reference, outcome, run.prepared,
                         ResponseAssistantThreadStore::engineExchangeCap);
    // Started last, after the exchange has been stored, and only for an answer the panel took,
    // since the addition is shown with that answer.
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
    // The cached snapshot is used because this function does not wait; without one, the request
    // says that no newer transcript exists.
    const auto cached =
        m_services.liveTranscript.cachedSnapshot(meetingID, windowMinutes(configuration));
    // An unchanged body is skipped, as the request would otherwise present the same text as newer
    // evidence.
    if (cached && cached->body != run.snapshot.body && !cached->body.isEmpty()) {
        if (const auto latest = promptSubject(*cached, configuration.transcriptWindowMinutes))
            latestTranscript = latest->message;
    }
    // The effort is dereferenced without a test, so the caller must have checked that it is set,
    // as finishRun() does.
    const ResponseAssistantRequest request = ResponseAssistantDoubleClick::request(
        run.request, outcome.responseContent, latestTranscript, configuration.format,
        *generation.doubleClickEffort);
    const QPointer<ResponseAssistantController> self(this);
    const QUuid generationID = generation.generationID;
    // The runner ignores this call unless it was prepared with the same generation ID. The
    // completion passes generation and meeting on, so the panel can match the text to its answer.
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
    // The interval is passed only while it is still open; refusals before it begins or after it
    // has ended pass none.
    if (transcriptReady)
        m_services.signposter.endInterval(*transcriptReady);
    m_services.signposter.endInterval(generation.shortcut);
}

QString ResponseAssistantController::appVersion(const QString &shortVersion,
                                                const QString &buildNumber)
{
    if (shortVersion.isEmpty())
        return QStringLiteral("unknown");
    // "2.1" with build "45" gives "2.1 (45)", and without a build "2.1 (?)".
    return shortVersion + QStringLiteral(" (")
        + (buildNumber.isEmpty() ? QStringLiteral("?") : buildNumber) + u')';
}

QString ResponseAssistantController::systemPromptHash(const QString &systemPrompt)
{
    // Hashed on the main thread after every answer: libcrypto's SHA instructions take a
    // 500 kB prompt in a fraction of a millisecond, Qt's portable code in several.
    Sha256 hash;
    // Twelve hex digits keep 48 of the 256 bits, which is enough to tell prompts apart in a
    // journal but does not prove that two are equal.
    hash.addData(systemPrompt.toUtf8());
    return QString::fromLatin1(hash.hexResult().left(12));
}

void ResponseAssistantController::writeJournal(const JournalHandOff &entry)
{
    // This test comes before the warm-up record is taken, so an outcome that is not journaled
    // leaves the record for the next entry.
    if (!entry.outcome.shouldJournal())
        return;
    // The observer runs before the record is moved out, so lastPreWarm() still returns it during
    // the call.
    if (m_services.onJournalHandOff)
        m_services.onJournalHandOff(entry);
    // Only the cheap part runs here; encoding and the disk wait for the writer.
    const auto preWarm = std::exchange(m_lastPreWarm, std::nullopt);
    const auto stopReason =
        entry.stopReason ? std::optional<QString>(stopReasonName(*entry.stopReason)) : std::nullopt;
    // The hash covers the cached part of the system prompt alone. The warm-up record is handed
    // over once, so a second trigger after the same warm-up carries none.
    TriggerJournal::write(TriggerJournalEntry::makeResponseAssistantEntry(
        entry.sourceMeetingId, entry.firedAt,
        appVersion(m_services.shortVersion, m_services.buildNumber), entry.model,
        entry.preWarmEnabled, entry.profile.id, entry.action.id, entry.systemPromptCached,
        entry.systemPromptTail, entry.userMessage, entry.responseContent, stopReason,
        entry.errorMessage, entry.diagnostics, false, entry.contextFiles,
        systemPromptHash(entry.systemPromptCached), preWarm, QStringLiteral("threaded"),
        entry.threadState, entry.retryOccurred, entry.attribution));
}

} // namespace quenrow
