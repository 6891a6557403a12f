/*
 * Drives voice enrollment as a chain of phases on the main thread, publishing each step through
 * setPhase(). The countdown coroutine hands over to beginRecording(), whose timer coroutine calls
 * finishRecording() to stop, save and report the take. Cancellation sources end these coroutines
 * early, while two counters, one for takes and one for installer observations, let reports still
 * queued from an ended step be recognised and dropped. On the install side, the phase follows the
 * installer's published states, and a separate coroutine only keeps the install going.
 */
#include "speakers/VoiceEnrollmentController.h"

#include "base/Clock.h"
#include "base/ClockSleep.h"
#include "base/Logging.h"
#include "base/QueuedHandOver.h"
#include "preferences/UserPreferences.h"
#include "transcription/SortformerInstaller.h"

#include <QCoreApplication>

QUENROW_LOGGING_CATEGORY(lcVoiceEnrollmentController, "VoiceEnrollmentController")

namespace quenrow {

using Phase = VoiceEnrollmentSheetPhase;

namespace {

void cancelTask(std::unique_ptr<CancellationSource> &task)
{
    if (task) {
        // The task wakes inside cancel() and ends; take it out first.
        auto cancelled = std::move(task);
        cancelled->cancel();
    }
}

} // namespace

// The installer, preferences and clock are kept as references, so they must outlive the
// controller. An empty installed check or recorder is replaced here, so the other methods can call
// both without testing them.
VoiceEnrollmentController::VoiceEnrollmentController(Services services, QObject *parent)
    : QObject(parent)
    , m_store(std::move(services.store))
    , m_installer(services.installer)
    , m_preferences(services.preferences)
    , m_clock(services.clock)
    , m_sortformerInstalled(std::move(services.sortformerInstalled))
    , m_recorder(std::move(services.recorder))
{
    if (!m_sortformerInstalled)
        m_sortformerInstalled = [] { return SortformerInstaller::hasCompleteInstallOnDisk(); };
    if (!m_recorder)
        m_recorder = std::make_unique<VoiceEnrollmentRecorder>();
}

std::unique_ptr<VoiceEnrollmentController> VoiceEnrollmentController::makeShared(QObject *parent)
{
    return std::make_unique<VoiceEnrollmentController>(Services {VoiceEnrollmentStore::shared(),
                                                                 SortformerInstaller::shared(),
                                                                 UserPreferences::shared(),
                                                                 Clock::system(),
                                                                 {},
                                                                 {}},
                                                       parent);
}

// The QPointer the coroutines hold is still set at this point, because QPointer clears only in
// ~QObject. It is therefore the cancelled token that stops them from touching a half-destroyed
// controller.
VoiceEnrollmentController::~VoiceEnrollmentController()
{
    // Their frames end without effect once they wake.
    cancelTask(m_countdownTask);
    cancelTask(m_recordTask);
    cancelTask(m_sortformerTask);
    QObject::disconnect(m_sortformerObservation);
}

// The member is set before the signal, so a slot that reads phase() already sees the new value.
// The signal also goes out when the phase is equal to the previous one.
void VoiceEnrollmentController::setPhase(const Phase &phase)
{
    m_phase = phase;
    Q_EMIT phaseChanged(m_phase);
}

Phase VoiceEnrollmentController::introPhase() const
{
    return Phase::intro(m_store.hasEnrollment());
}

// A blocking phase is left alone, so showing the sheet again does not disturb work in progress.
// Otherwise the installed check alone decides between the intro and the request for the model.
void VoiceEnrollmentController::refresh()
{
    if (m_phase.isBlocking())
        return;
    setPhase(m_sortformerInstalled() ? introPhase() : Phase::needsSortformer());
}

void VoiceEnrollmentController::start()
{
    if (m_phase.kind != Phase::Kind::intro)
        return;
    cancelTask(m_countdownTask);
    cancelTask(m_recordTask);
    qCInfo(lcVoiceEnrollmentController) << "VoiceEnrollmentController.start";
    m_countdownTask = std::make_unique<CancellationSource>();
    // Shows countdown(3) before it returns, so a second start() finds no intro.
    auto counting = runCountdown(QPointer(this), m_clock, m_countdownTask->token());
    Q_UNUSED(counting)
}

// The token is tested on both sides of the sleep: cancelling wakes the sleep early, and a slot
// reacting to setPhase() may cancel too. An uncancelled run shows 3, 2 and 1 for one countdownStep
// each, then records.
QCoro::Task<> VoiceEnrollmentController::runCountdown(QPointer<VoiceEnrollmentController> self,
                                                      Clock &clock, CancellationToken token)
{
    for (int seconds = 3; seconds >= 1; --seconds) {
        if (!self || token.isCancelled())
            co_return;
        self->setPhase(Phase::countdown(seconds));
        auto sleeping = sleepFor(clock, countdownStep, token);
        co_await std::move(sleeping);
        if (!self || token.isCancelled())
            co_return;
    }
    // Drops the finished source first, so a later cancel() finds no countdown left to wake.
    self->m_countdownTask.reset();
    self->beginRecording();
}

void VoiceEnrollmentController::beginRecording()
{
    // Reports carry this number; both a new take and cancel() raise it, which makes the older
    // reports stale.
    const quint64 take = ++m_take;
    const QPointer<VoiceEnrollmentController> self(this);
    // Called on the recorder's thread: only hand the value to the main thread.
    const auto post = [self, take](std::function<void(VoiceEnrollmentController &)> apply) {
        // Posted to the application object, so the recorder's thread never uses the controller
        // itself. The pointer, the take and the phase are tested later on the main thread, where
        // they cannot change between test and use.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), handedOver([self, take, apply = std::move(apply)] {
                if (self && self->m_take == take && self->m_phase.kind == Phase::Kind::recording)
                    apply(*self);
            }),
            Qt::QueuedConnection);
    };
    EnrollmentRecording::Callbacks callbacks;
    // A level report keeps the elapsed time and a duration report keeps the level, since each
    // brings only its own half of the recording phase.
    callbacks.onLevel = [post](float level) {
        post([level](VoiceEnrollmentController &controller) {
            controller.setPhase(Phase::recording(controller.m_phase.elapsedSeconds, level));
        });
    };
    callbacks.onDuration = [post](double seconds) {
        post([seconds](VoiceEnrollmentController &controller) {
            controller.setPhase(Phase::recording(seconds, controller.m_phase.peakLevel));
        });
    };

    const auto started = m_recorder->start(m_preferences.micDeviceUID(), std::move(callbacks));
    if (!started.ok()) {
        setPhase(Phase::failed(started.error().description()));
        return;
    }
    // Reports posted before this line are not lost: they wait in the main loop, which runs them
    // only after this method has returned, and by then the phase is recording.
    setPhase(Phase::recording(0.0, 0.0f));
    m_recordTask = std::make_unique<CancellationSource>();
    auto recording = runRecording(self, m_clock, m_recordTask->token());
    Q_UNUSED(recording)
}

// The length is measured on the clock from the moment the recorder has started, while the elapsed
// time shown comes from the audio received. The two can differ slightly.
QCoro::Task<> VoiceEnrollmentController::runRecording(QPointer<VoiceEnrollmentController> self,
                                                      Clock &clock, CancellationToken token)
{
    auto sleeping = sleepFor(clock, recordingLength, token);
    co_await std::move(sleeping);
    if (!self || token.isCancelled())
        co_return;
    self->m_recordTask.reset();
    self->finishRecording();
}

void VoiceEnrollmentController::finishRecording()
{
    // Leaving the recording phase first makes level and duration reports still in the main loop
    // fail their phase test, so none can bring the recording display back.
    setPhase(Phase::analyzing());
    const auto taken = m_recorder->stop();
    if (!taken.ok()) {
        failRecording(taken.error().description());
        return;
    }
    const std::vector<float> &samples = taken.value();
    const auto saved = m_store.save(samples, savedSampleRate);
    if (!saved.ok()) {
        failRecording(saved.error().description());
        return;
    }
    // Refreshed before the phase changes, so whoever reacts to the saved phase finds the
    // preferences up to date.
    m_preferences.refreshVoiceEnrollmentState(m_store);
    setPhase(Phase::saved());
    qCInfo(lcVoiceEnrollmentController).noquote()
        << QStringLiteral("enrollment saved: %1 samples").arg(samples.size());
}

// Reached both when the recorder refuses the take, for instance as too short, and when the store
// cannot write it.
void VoiceEnrollmentController::failRecording(const QString &message)
{
    qCCritical(lcVoiceEnrollmentController).noquote()
        << QStringLiteral("enrollment save failed: ") + message;
    setPhase(Phase::failed(message));
}

void VoiceEnrollmentController::cancel()
{
    qCInfo(lcVoiceEnrollmentController) << "VoiceEnrollmentController.cancel";
    cancelTask(m_countdownTask);
    cancelTask(m_recordTask);
    // Outdates the reports already queued. Without it, a report of this take could still pass the
    // take test once a next take is recording.
    ++m_take;
    m_recorder->cancel();
    setPhase(introPhase());
}

void VoiceEnrollmentController::downloadSortformer()
{
    if (m_phase.kind != Phase::Kind::needsSortformer
        && m_phase.kind != Phase::Kind::sortformerInstallFailed)
        return;
    qCInfo(lcVoiceEnrollmentController) << "VoiceEnrollmentController.downloadSortformer";
    if (m_installer.state().kind == ModelInstallState::Kind::installed && m_sortformerInstalled()) {
        setPhase(introPhase());
        return;
    }
    m_ownsSortformerInstall = m_installer.acquireInstall();
    setPhase(Phase::installingSortformer(0.0, QStringLiteral("Preparing…")));

    endInstallerObservation();
    // Disconnecting does not recall calls already queued, and the first delivery below is not tied
    // to the connection at all. The number is what rejects both after the observation has ended.
    const quint64 observation = ++m_observation;
    const QPointer<VoiceEnrollmentController> self(this);
    const auto deliver = [self, observation](const ModelInstallState &state) {
        if (self && self->m_observation == observation)
            self->observeInstaller(state);
    };
    // The current state first, then every change, each on a later turn of the main
    // loop. A state from before the running install (an old failure, or "not
    // installed" before the download's first report) says nothing about it: dropped.
    const ModelInstallState current = m_installer.state();
    // Example: "not installed" while a download runs would put the phase back to needsSortformer,
    // and an old failure would end the observation just begun. With no download running, both are
    // delivered.
    if (current.kind == ModelInstallState::Kind::downloading
        || current.kind == ModelInstallState::Kind::installed
        || !m_installer.hasRunningDownload()) {
        QMetaObject::invokeMethod(
            this, [deliver, current] { deliver(current); }, Qt::QueuedConnection);
    }
    m_sortformerObservation =
        connect(&m_installer, &ModelInstaller::stateChanged, this, deliver, Qt::QueuedConnection);

    cancelTask(m_sortformerTask);
    m_sortformerTask = std::make_unique<CancellationSource>();
    // The coroutine runs at once up to its first suspension. The connection already exists by
    // then, so a state published during that stretch is queued and not missed.
    auto waiting = awaitInstall(m_installer, m_sortformerTask->token());
    Q_UNUSED(waiting)
}

// Failed and installed are final: they end the observation and give up ownership. Downloading and
// "not installed" keep it open, because further states may follow.
void VoiceEnrollmentController::observeInstaller(const ModelInstallState &state)
{
    switch (state.kind) {
    case ModelInstallState::Kind::downloading:
        setPhase(
            Phase::installingSortformer(state.progress.fractionCompleted, state.progress.phase));
        return;
    case ModelInstallState::Kind::failed:
        setPhase(Phase::sortformerInstallFailed(state.message));
        endInstallerObservation();
        m_ownsSortformerInstall = false;
        return;
    case ModelInstallState::Kind::installed:
        setPhase(introPhase());
        endInstallerObservation();
        m_ownsSortformerInstall = false;
        return;
    case ModelInstallState::Kind::notInstalled:
        if (m_phase.kind == Phase::Kind::installingSortformer)
            setPhase(Phase::needsSortformer());
        return;
    }
}

// Raising the counter rejects deliveries already queued; the disconnect only prevents new ones.
// Calling it with no observation open is harmless.
void VoiceEnrollmentController::endInstallerObservation()
{
    QObject::disconnect(m_sortformerObservation);
    m_sortformerObservation = {};
    ++m_observation;
}

// Takes the installer and no controller, so it can outlive the controller. Cancelling the token
// does not interrupt the wait; it only keeps the resulting error out of the log.
QCoro::Task<> VoiceEnrollmentController::awaitInstall(SortformerInstaller &installer,
                                                      CancellationToken token)
{
    // The phase follows the published state alone; this only keeps the install going
    // and notes how it ended.
    try {
        auto installing = installer.ensureInstalled();
        co_await std::move(installing);
    } catch (const ModelInstallError &error) {
        if (!token.isCancelled())
            qCCritical(lcVoiceEnrollmentController).noquote()
                << QStringLiteral("Sortformer install from enrollment failed: ")
                    + error.description();
    }
}

void VoiceEnrollmentController::cancelSortformerDownload()
{
    qCInfo(lcVoiceEnrollmentController).noquote()
        << QStringLiteral("VoiceEnrollmentController.cancelSortformerDownload owns=")
            + (m_ownsSortformerInstall ? QStringLiteral("true") : QStringLiteral("false"));
    // Only an install this controller started is stopped; one that it joined goes on for its
    // owner. The token is cancelled before the installer, so the error caused by the cancel is not
    // logged as a failure.
    if (m_ownsSortformerInstall) {
        cancelTask(m_sortformerTask);
        m_installer.cancel();
    }
    // Ends the observation before the phase is set, so states the cancelled install has queued
    // cannot replace needsSortformer.
    endInstallerObservation();
    m_sortformerTask.reset();
    m_ownsSortformerInstall = false;
    setPhase(Phase::needsSortformer());
}

// If the store cannot clear, the preferences are not refreshed and the phase shows the error.
void VoiceEnrollmentController::clearEnrollment()
{
    qCInfo(lcVoiceEnrollmentController) << "VoiceEnrollmentController.clearEnrollment";
    const auto cleared = m_store.clear();
    if (!cleared.ok()) {
        setPhase(Phase::failed(cleared.error().description()));
        return;
    }
    m_preferences.refreshVoiceEnrollmentState(m_store);
    setPhase(Phase::intro(false));
}

} // namespace quenrow
