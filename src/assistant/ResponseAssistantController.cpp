/*
 * Turns a trigger into one answer generation and keeps the panel, the steering and the live
 * transcript in step with the recorded meeting. A trigger resolves its action, cancels the running
 * task, opens a generation in the window, then either shows a refusal or hands runOnce a copy of
 * the settings with a fresh cancellation token. The recording hooks run a background catch-up loop
 * for one meeting at a time, and a stop request ends it before the transcript begins to drain.
 * Callbacks left with the window and the coordinator hold a QPointer, because they may be called
 * after the controller is gone.
 */
#include "assistant/ResponseAssistantController.h"

#include "assistant/AnthropicKeychain.h"
#include "assistant/OpenAIKeychain.h"
#include "assistant/ResponseAssistantPanelControl.h"
#include "assistant/ResponseAssistantProfileBindingStore.h"
#include "assistant/ResponseAssistantSteering.h"
#include "base/Clock.h"
#include "base/ClockSleep.h"
#include "base/Logging.h"
#include "base/Uuid.h"
#include "meetings/MeetingStore.h"
#include "preferences/ResponseAssistantPromptMigration.h"
#include "preferences/UserPreferences.h"
#include "recording/RecordingCoordinator.h"
#include "transcription/LiveTranscript.h"

#include <memory>

namespace quenrow {

QUENROW_LOGGING_CATEGORY(lcResponseAssistantController, "ResponseAssistantController")
QUENROW_LOGGING_CATEGORY(lcResponseAssistant, "ResponseAssistant")

namespace {

using State = ResponseAssistantWindowState;

// promptSubject() puts the window length between these two pieces, so the spaces at the join
// matter: 5 gives "up to 5 minute(s) of history."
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

// Calls `onChange` when the preference takes a value other than the last one
// seen; the value at the time of the call counts as seen.
template<typename T, typename Signal>
void onEachChange(UserPreferences &preferences, Signal signal, T current, QObject *context,
                  std::function<void()> onChange)
{
    // Shared and on the heap because the connected lambda is const yet has to update the value
    // between signals.
    auto last = std::make_shared<T>(std::move(current));
    QObject::connect(&preferences, signal, context,
                     [last, onChange = std::move(onChange)](const T &value) {
                         if (value == *last)
                             return;
                         *last = value;
                         // Runs after the new value is stored, so a signal raised from within it
                         // is compared with that value. Starting from true, the signals true,
                         // false, false, true call it twice.
                         onChange();
                     });
}

// Takes its arguments by value so that they live in the coroutine's frame, however long the caller
// keeps the task. A controller that is already gone leaves nothing to drain, and the task simply
// completes.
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

    // The coordinator and the window are references to objects this controller does not own and
    // keep these callbacks, hence the check before every use.
    const QPointer<ResponseAssistantController> self(this);
    RecordingCoordinator &coordinator = m_services.coordinator;
    coordinator.onRecordingStopRequested = [self](const QUuid &meetingId) {
        if (self)
            self->recordingStopRequested(meetingId);
    };
    coordinator.onRecordingCaptureStopped = [self](QUuid meetingId) {
        return drainWhenAlive(self, meetingId);
    };

    m_services.window.setOnToggleSteering([self] {
        if (self)
            self->toggleSteering();
    });
    m_services.window.setOnSubmitSteering([self] {
        if (self)
            self->submitSteering();
    });

    // The pruning function is optional; an empty one leaves the journal as it is.
    if (m_services.pruneJournal)
        m_services.pruneJournal(journalRetentionDays);
}

ResponseAssistantController::~ResponseAssistantController()
{
    // Suspended tasks end at their next check instead of waiting forever.
    cancelCatchUp();
    cancelCurrentTask();
    m_preWarms.cancel();
}

// Signposts get a category of their own, apart from the one the log lines here use, so that either
// can be filtered alone.
const QLoggingCategory &ResponseAssistantController::signpostCategory()
{
    return lcResponseAssistant();
}

void ResponseAssistantController::subscribeToDoubleClickPreferences()
{
    UserPreferences &preferences = m_services.preferences;
    const QPointer<ResponseAssistantController> self(this);
    // A secondary answer belongs to the settings it was prepared under. A real change to any of
    // the four preferences below ends it, while a signal that repeats the old value does not.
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
    // The binding is cleaned up before the profile is resolved, since
    // profileIDForActionResolution() works from the binding store and a deleted meeting must not
    // decide which profile answers.
    m_doubleClickRunner.cancel();
    dropBindingOfGoneMeeting();

    const QString profileID = m_services.bindingStore.profileIDForActionResolution(
        m_services.preferences.responseAssistantActiveProfileID());
    const auto selection = ResponseAssistantActionSelection::create(
        ResponseAssistantProfile::profile(profileID), actionSlot);
    // Without a selection there is nothing to repeat, so the error goes out with none and its
    // Retry falls back to action M1. The running answer is not cancelled on this path.
    if (!selection) {
        showError(
            QStringLiteral("The selected profile does not define action M%1.").arg(actionSlot),
            std::nullopt);
        return;
    }
    trigger(*selection);
}

// Also the entry point for Retry, which passes the earlier selection back and so skips the profile
// lookup. Whatever was running is cancelled before the refusal check, so even a refused trigger
// ends the previous answer.
void ResponseAssistantController::trigger(const ResponseAssistantActionSelection &selection)
{
    UserPreferences &preferences = m_services.preferences;
    // Read once and used for the window, the configuration and the generation, so that all three
    // name the same meeting even if the recording state changes later.
    const auto anchor = recordingAnchor();
    cancelCurrentTask();

    const QUuid generationID = Uuid::create();
    // The runner learns the new id before anything can fail, so it is already set to this
    // generation when a refusal returns early.
    m_doubleClickRunner.prepare(generationID);
    std::optional<ResponseAssistantDoubleClickEffort> doubleClickEffort;
    // Left empty when double click is off; the generation carries the choice made at trigger time,
    // not a later one.
    if (preferences.responseAssistantDoubleClickEnabled())
        doubleClickEffort = preferences.responseAssistantDoubleClickEffort();

    // Has to come before the refusal check: the error text then lands in this new generation
    // instead of over the previous answer. The recorded meeting wins over the bound one, and with
    // neither the generation has no meeting.
    m_services.window.beginGeneration(anchor ? std::optional(anchor->meetingID) : boundMeetingID(),
                                      selection.reference, generationID);

    const ResponseAssistantProvider provider = preferences.responseAssistantProvider();
    std::optional<QString> apiKey;
    // No refusal means apiKey was filled with a non-empty key, which is what allows the plain
    // dereference below.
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
    // The interval opens only once the trigger is admitted, so refused triggers leave no
    // unfinished interval behind.
    generation.shortcut = m_services.signposter.beginInterval(
        QStringLiteral("shortcut.fired"), m_services.signposter.makeSignpostID());
    generation.firedAt = m_services.clock.now();
    generation.recordingAnchor = anchor;

    // cancelCurrentTask() emptied this member above, so the token belongs to a new source and an
    // earlier cancellation cannot reach this generation.
    m_currentTask.emplace();
    generation.cancellation = m_currentTask->token();
    // Copied before the move on the next line, which leaves the local object unusable.
    m_currentGeneration = generation;
    runOnce(QPointer(this), std::move(generation));
}

// Gives the first reason not to start, or none. The order matters: the keyring is asked last, so a
// disabled assistant, a stopping capture or a legacy prompt is reported without touching it.
// `apiKey` is written only when those checks pass, and may still be empty or absent when a reason
// is returned.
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

    // The two keychains are different types, so one branch is cast to the shared base to give the
    // conditional a common reference type; without it the expression may not compile.
    ResponseAssistantKeychain &keychain = provider == ResponseAssistantProvider::anthropic
        ? static_cast<ResponseAssistantKeychain &>(m_services.anthropicKeychain)
        : m_services.openAIKeychain;
    // Answers from memory; while the keyring is silent it also asks it again,
    // so a Retry once it answers goes through.
    apiKey = keychain.getKey();
    // A stored but empty key counts as no key and falls through to the messages below.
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

// Copies the preferences into a plain value, so settings changed while an answer is under way do
// not alter that answer. Of these fields only the model depends on the provider.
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
    // Same precedence as in trigger(): the meeting being recorded, else the bound one, else no
    // required meeting.
    configuration.requiredMeetingID = anchor ? std::optional(anchor->meetingID) : boundMeetingID();
    return configuration;
}

// Shows the panel first and sets the error after it, so the message is the last state written.
// `retrying` is what Retry will run again.
void ResponseAssistantController::showError(
    const QString &message, const std::optional<ResponseAssistantActionSelection> &retrying)
{
    showPanel(retrying);
    m_services.window.setState(State::error(message));
}

void ResponseAssistantController::showPanel(
    const std::optional<ResponseAssistantActionSelection> &retrying)
{
    // Both handlers can fire long after this call, so they own what they need: the guarded pointer
    // and a copy of the selection.
    const QPointer<ResponseAssistantController> self(this);
    m_services.window.show(
        [self] {
            if (self)
                self->dismiss();
        },
        [self, retrying] {
            if (!self)
                return;
            // A kept selection repeats the very same action and profile, even if the active
            // profile has changed since. Without one, slot 1 is resolved afresh against the
            // current profile.
            if (retrying)
                self->trigger(*retrying);
            else
                self->trigger(qint64(1));
        });
}

bool ResponseAssistantController::canAdmitTrigger(const RecordingState &state, bool isStopping)
{
    // Refuses only while a recording is still in its Recording state and is being stopped.
    // Recording without a stop is admitted, and so is a stop flag with any other state.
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

// Forgets the binding only when its meeting is neither in the store nor being recorded; otherwise
// later triggers would go on using a deleted meeting's profile.
void ResponseAssistantController::dropBindingOfGoneMeeting()
{
    const auto bound = boundMeetingID();
    if (!bound || m_services.meetings.meeting(*bound))
        return;
    const auto anchor = recordingAnchor();
    // The meeting being recorded keeps its binding even if the store does not return it.
    if (anchor && anchor->meetingID == *bound)
        return;
    m_services.bindingStore.forget(*bound);
    qCInfo(lcResponseAssistantController).noquote()
        << QStringLiteral("Dropped the profile binding of deleted meeting %1")
               .arg(Uuid::toString(*bound));
}

void ResponseAssistantController::cancelCurrentTask()
{
    // The member is emptied before cancel() runs, so code resumed by the cancellation finds no
    // current task, and a second call does nothing.
    if (auto task = std::exchange(m_currentTask, std::nullopt))
        task->cancel();
}

void ResponseAssistantController::dismiss()
{
    // Both answers are stopped before the panel hides, so neither goes on working for a panel the
    // user has closed.
    m_doubleClickRunner.cancel();
    cancelCurrentTask();
    m_services.window.hide();
}

// MARK: Panel commands

std::optional<QUuid> ResponseAssistantController::activeSteeringMeetingID() const
{
    if (const auto *recording = m_services.coordinator.state().as<RecordingState::Recording>())
        return recording->meetingId;
    return std::nullopt;
}

// Opens or closes the steering field, showing the panel first if it is hidden. It also works
// without a recording: the steering then gets no meeting and updateAvailability() is told so.
void ResponseAssistantController::toggleSteering()
{
    ResponseAssistantPanelControl &window = m_services.window;
    const auto id = activeSteeringMeetingID();
    if (id && window.beginMeeting(*id)) {
        // The panel showed another meeting's answers: they stop, the panel stays.
        m_doubleClickRunner.cancel();
        cancelCurrentTask();
    }
    window.steering().beginMeeting(id);
    if (!window.isVisible()) {
        const QPointer<ResponseAssistantController> self(this);
        // No retry handler here, since the panel opens for typing a direction and there is no
        // failed action to repeat.
        window.show(
            [self] {
                if (self)
                    self->dismiss();
            },
            nullptr);
    }
    // Availability is refreshed before the toggle, so the field opens or closes with the current
    // meeting, preference and stop state already applied.
    window.steering().updateAvailability(id, m_services.preferences.responseAssistantEnabled(),
                                         m_services.coordinator.isStopping());
    window.setSteeringOpen(!window.steering().isOpen());
}

void ResponseAssistantController::submitSteering()
{
    // The append runs within submit, while this engine is alive.
    m_services.window.steering().submit(
        activeSteeringMeetingID(), m_services.preferences.responseAssistantEnabled(),
        m_services.coordinator.isStopping(),
        [this](const QString &text, const QUuid &meeting) -> std::optional<QString> {
            // The returned text is the error to show, and no value means the direction was stored.
            // A failed append therefore leaves the secondary answer running, as nothing it was
            // asked with has changed.
            const auto added = m_threadStore.addSteering(text, meeting);
            if (!added)
                return description(added.error());
            // The secondary answer was asked without this direction.
            m_doubleClickRunner.cancel();
            return std::nullopt;
        });
}

void ResponseAssistantController::showPreviousGeneration()
{
    m_services.window.showPreviousGeneration();
}

void ResponseAssistantController::showNextGeneration()
{
    m_services.window.showNextGeneration();
}

void ResponseAssistantController::scrollResponseUp()
{
    m_services.window.scroll(ResponseAssistantScrollDirection::up);
}

void ResponseAssistantController::scrollResponseDown()
{
    m_services.window.scroll(ResponseAssistantScrollDirection::down);
}

void ResponseAssistantController::endResponseScroll(ResponseAssistantScrollDirection direction)
{
    m_services.window.endScroll(direction);
}

// MARK: Recording hooks

void ResponseAssistantController::recordingDidStart(const QUuid &meetingId)
{
    UserPreferences &preferences = m_services.preferences;
    // Done ahead of the early returns below, so the meeting is bound to the active profile even
    // while the assistant is off.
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
    // A repeated start for the same meeting keeps the loop that is already running instead of
    // restarting its interval.
    if (m_transcriptCatchUpMeetingId == meetingId)
        return;
    if (!m_services.liveTranscript.recordingDidStart(meetingId))
        return; // still draining from a stop requested for it

    // Ends the loop of an earlier meeting. The id is set before the new loop starts, because the
    // loop compares it after each sleep and stops on a mismatch.
    cancelCatchUp();
    m_transcriptCatchUpMeetingId = meetingId;
    m_transcriptCatchUpTask.emplace();
    catchUpLoop(QPointer(this), meetingId, m_transcriptCatchUpTask->token());
}

void ResponseAssistantController::recordingDidDisable(const QUuid &meetingId)
{
    // The secondary answer stops whichever meeting is named, but the catch-up loop stops only if
    // it serves that meeting, so a late call for an old one leaves the current loop alone.
    m_doubleClickRunner.cancel();
    if (m_transcriptCatchUpMeetingId != meetingId)
        return;
    m_transcriptCatchUpMeetingId.reset();
    cancelCatchUp();
}

void ResponseAssistantController::recordingStopRequested(const QUuid &meetingId)
{
    m_doubleClickRunner.cancel();
    // The loop is stopped before the drain begins, so it starts no further catch-up for a meeting
    // that is draining. The drain itself begins even when no loop was running.
    if (m_transcriptCatchUpMeetingId == meetingId) {
        m_transcriptCatchUpMeetingId.reset();
        cancelCatchUp();
    }
    m_services.liveTranscript.beginDrain(meetingId);
}

QCoro::Task<> ResponseAssistantController::recordingCaptureStopped(QUuid meetingId)
{
    // The service is reached before the first suspension and no member is read after it, so the
    // controller may go away while the drain is awaited.
    auto draining = m_services.liveTranscript.drain(meetingId);
    co_await std::move(draining);
}

void ResponseAssistantController::cancelCatchUp()
{
    if (auto task = std::exchange(m_transcriptCatchUpTask, std::nullopt))
        task->cancel();
}

// Refreshes the transcript of one meeting after every interval, sleeping first, so the first
// refresh comes one interval after the start. Each co_await may let the controller be destroyed or
// the recording change, which is why `self` and the meeting are checked again after it.
QCoro::Task<> ResponseAssistantController::catchUpLoop(QPointer<ResponseAssistantController> self,
                                                       QUuid meetingId, CancellationToken token)
{
    while (!token.isCancelled()) {
        if (!self)
            co_return;
        Clock &clock = self->m_services.clock;
        auto sleeping = sleepFor(clock, catchUpInterval, token);
        // A false result means the sleep did not run its course, so the loop ends without touching
        // the controller again.
        if (!co_await std::move(sleeping))
            co_return;
        // The token alone is not relied on: the id shows whether the controller still wants this
        // loop, and the coordinator's state below shows whether the meeting is still being
        // recorded.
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
        // Read anew on each round, so a changed window length applies from the next refresh on.
        const int minutes = int(preferences.responseAssistantTranscriptWindowMinutes());
        auto refreshing = self->m_services.liveTranscript.catchUp(meetingId, minutes);
        co_await std::move(refreshing);
        // The clock may be gone with the controller; the time was taken before.
        if (!self)
            co_return;
        // Reaches the clock through `self` again instead of the reference taken before the await.
        // The sleep is not part of the measured time.
        const qint64 elapsed = (self->m_services.clock.uptime() - began).count();
        qCInfo(lcResponseAssistantController, "Background transcript catch-up completed in %ldms",
               long(elapsed));
    }
}

// MARK: Transcript request text

std::optional<ResponseAssistantController::PromptSubject>
ResponseAssistantController::promptSubject(const LiveTranscriptSnapshot &snapshot, qint64 minutes)
{
    // Three outcomes: no source meeting gives nothing to ask about, an empty snapshot gives the
    // startup text only where the snapshot permits it, and otherwise the transcript is sent. The
    // id returned is the snapshot's own, so text and meeting cannot come apart.
    if (!snapshot.sourceMeetingId)
        return std::nullopt;
    if (snapshot.isEmpty()) {
        if (!snapshot.permitsStartupIntroduction)
            return std::nullopt;
        return PromptSubject {*snapshot.sourceMeetingId, startupText};
    }
    // `minutes` is only quoted here; the body is used as it comes and is not trimmed to that
    // window.
    QString message = transcriptLeadIn + QString::number(minutes) + transcriptAfterMinutes;
    if (snapshot.attribution) {
        // The attribution note is optional twice over: the snapshot may carry no attribution, and
        // an attribution may have no note. It sits on its own line, before the blank line that
        // sets off the transcript.
        if (const auto note = snapshot.attribution->promptNote())
            message += u'\n' + *note;
    }
    message += QStringLiteral("\n\n") + snapshot.body;
    return PromptSubject {*snapshot.sourceMeetingId, message};
}

} // namespace quenrow
