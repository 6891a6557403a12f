/*
 * Feeds stream events into two plain state values, one for failures and the first buffer and one
 * for silence, and turns their answers into handler calls. The entry points change a state under
 * its mutex, leave the lock, and only then act on the result. A recorded failure ends the silence
 * state and the watchdog before it is delivered. The watchdog goes the other way round: it claims
 * the loss in the silence state first, then asks the failure state whether it is still the first
 * failure.
 */
#include "capture/SystemAudioLifecycleMonitor.h"

namespace quenrow {

namespace {

const QString silentLossMessage =
    QStringLiteral("Sound server display anchor became unavailable after sustained audio silence.");

} // namespace

std::shared_ptr<SystemAudioLifecycleMonitor>
SystemAudioLifecycleMonitor::create(quint32 anchorDisplayID, bool anchorIsBuiltin, Handler handler,
                                    TopologyProvider topologyProvider, Clock &clock)
{
    // The default provider captures the anchor's index and not the monitor, so it forms no
    // ownership cycle. Each call takes a fresh snapshot.
    if (!topologyProvider) {
        topologyProvider = [anchorDisplayID] {
            return SystemAudioDisplayTopology::currentAnchorSnapshot(anchorDisplayID);
        };
    }
    // The constructor is private, so std::make_shared cannot reach it. The object must be owned by
    // a shared_ptr because startWatchdog() relies on weak_from_this().
    return std::shared_ptr<SystemAudioLifecycleMonitor>(new SystemAudioLifecycleMonitor(
        anchorDisplayID, anchorIsBuiltin, std::move(handler), std::move(topologyProvider), clock));
}

SystemAudioLifecycleMonitor::SystemAudioLifecycleMonitor(quint32 anchorDisplayID,
                                                         bool anchorIsBuiltin, Handler handler,
                                                         TopologyProvider topologyProvider,
                                                         Clock &clock)
    : m_handler(std::move(handler))
    , m_topologyProvider(std::move(topologyProvider))
    , m_clock(clock)
{
    m_topologyState.anchorDisplayID = anchorDisplayID;
    m_topologyState.anchorIsBuiltin = anchorIsBuiltin;
}

SystemAudioLifecycleMonitor::~SystemAudioLifecycleMonitor()
{
    cancelWatchdog();
}

std::uint64_t SystemAudioLifecycleMonitor::nowNanos() const
{
    // Audio times and watchdog checks both come from this one clock, so their difference is a true
    // length of silence.
    return std::uint64_t(std::chrono::nanoseconds(m_clock.uptime()).count());
}

void SystemAudioLifecycleMonitor::armAfterStart()
{
    SystemAudioLivenessArmOutcome outcome;
    {
        const std::lock_guard lock(m_stateMutex);
        // The outcome is copied out so that the handler below runs without the lock and may call
        // back into the monitor.
        outcome = m_state.arm();
    }
    switch (outcome.kind) {
    case SystemAudioLivenessArmOutcome::Kind::deliverFailure:
        // The stream failed between its start and its installation; the owner
        // can match the report to its recording only now.
        deliver(SystemAudioLifecycleEvent::failed(*outcome.failure));
        return;
    case SystemAudioLivenessArmOutcome::Kind::ignored:
        return;
    case SystemAudioLivenessArmOutcome::Kind::armed:
        break;
    }
    {
        const std::lock_guard lock(m_topologyMutex);
        // A failure that came in since the first lock section may have made this state terminal
        // already. Arming then leaves it unarmed.
        m_topologyState.arm(nowNanos());
    }
    startWatchdog();
}

void SystemAudioLifecycleMonitor::beginIntentionalStop()
{
    {
        // The failure state goes first: from here on recordFailure() returns nothing, so a stream
        // stop caused by the tear-down itself is not recorded as a failure.
        const std::lock_guard lock(m_stateMutex);
        m_state.beginIntentionalStop();
    }
    {
        const std::lock_guard lock(m_topologyMutex);
        m_topologyState.beginIntentionalStop();
    }
    // This can wait for a running check, which takes the state and topology mutexes, so neither
    // may be held here.
    cancelWatchdog();
}

void SystemAudioLifecycleMonitor::recordUsableBuffer(bool isRealAudio)
{
    bool first = false;
    {
        const std::lock_guard lock(m_stateMutex);
        first = m_state.recordUsableBuffer();
    }
    // Only real audio moves the start of the silence. A committed buffer without it still counts
    // as usable, but the 45 s keep running.
    if (isRealAudio) {
        const std::lock_guard lock(m_topologyMutex);
        m_topologyState.recordRealAudio(nowNanos());
    }
    if (first)
        deliver(SystemAudioLifecycleEvent::firstUsableBuffer());
}

void SystemAudioLifecycleMonitor::recordProcessingFailure(const QString &message)
{
    std::optional<SystemAudioRuntimeFailure> failure;
    {
        const std::lock_guard lock(m_stateMutex);
        // The result is empty once the generation has ended, and reportFailure() then does
        // nothing.
        failure = m_state.recordProcessingFailure(message);
    }
    reportFailure(failure);
}

void SystemAudioLifecycleMonitor::streamDidStop(const CaptureErrorSnapshot &error)
{
    std::optional<SystemAudioRuntimeFailure> failure;
    {
        const std::lock_guard lock(m_stateMutex);
        failure = m_state.recordStreamStop(error);
    }
    reportFailure(failure);
}

bool SystemAudioLifecycleMonitor::isTerminal() const
{
    const std::lock_guard lock(m_stateMutex);
    return m_state.terminal;
}

bool SystemAudioLifecycleMonitor::canRemainActive() const
{
    const std::lock_guard lock(m_stateMutex);
    return m_state.canRemainActive();
}

std::optional<SystemAudioRuntimeFailure> SystemAudioLifecycleMonitor::terminalFailure() const
{
    const std::lock_guard lock(m_stateMutex);
    return m_state.terminalFailure;
}

void SystemAudioLifecycleMonitor::startWatchdog()
{
    // The checks run on the clock's worker-timer thread: they are two short lock
    // sections unless 45 s of silence have passed.
    auto timer = m_clock.createWorkerTimer();
    timer->setRepeating(true);
    timer->setLeeway(watchdogLeeway);
    // The timer is owned by the monitor, so a strong reference here would keep both alive forever.
    // A check that finds the monitor gone does nothing.
    timer->setCallback([weak = weak_from_this()] {
        if (const auto monitor = weak.lock())
            monitor->evaluateTopologyLiveness();
    });
    // Declared outside the block so that an earlier timer is destroyed after the lock is released,
    // for the same reason as in cancelWatchdog().
    std::unique_ptr<Timer> replaced;
    {
        const std::lock_guard lock(m_timerMutex);
        replaced = std::exchange(m_watchdogTimer, std::move(timer));
        // Started under the lock, because a cancel on another thread could otherwise take the
        // timer away between the exchange and the start.
        m_watchdogTimer->start(watchdogInterval);
    }
}

void SystemAudioLifecycleMonitor::cancelWatchdog()
{
    std::unique_ptr<Timer> timer;
    {
        const std::lock_guard lock(m_timerMutex);
        // The move leaves the member null, so cancelling twice or before arming is harmless.
        timer = std::move(m_watchdogTimer);
    }
    // Destroyed outside the lock: it waits for a check that is running.
}

void SystemAudioLifecycleMonitor::evaluateTopologyLiveness()
{
    // Both checks use this one reading. If it is 100 s and the last audio was at 50 s, the
    // topology is asked; if a buffer is then stamped 101 s, the second check sees a time before
    // the last audio and reports nothing.
    const std::uint64_t now = nowNanos();
    const auto threshold = std::uint64_t(silenceThreshold.count());
    {
        const std::lock_guard lock(m_topologyMutex);
        if (!m_topologyState.needsTopologyCheck(now, threshold))
            return;
    }
    // Asked without the lock, so that recordUsableBuffer() on the audio queue does not have to
    // wait for the answer.
    const std::optional<SystemAudioAnchorTopologySnapshot> topology = m_topologyProvider();
    {
        // A buffer or a stop that came in meanwhile wins.
        const std::lock_guard lock(m_topologyMutex);
        // A true result also makes the topology state terminal, so later checks stop at the first
        // test.
        if (!m_topologyState.shouldReportLoss(now, threshold, topology))
            return;
    }
    std::optional<SystemAudioRuntimeFailure> failure;
    {
        const std::lock_guard lock(m_stateMutex);
        // Another failure or a stop may have ended the generation since the topology check. The
        // result is then empty and the handler is not called.
        failure = m_state.recordSilentTopologyLoss(silentLossMessage);
    }
    cancelWatchdog();
    if (failure)
        deliver(SystemAudioLifecycleEvent::failed(*failure));
}

void SystemAudioLifecycleMonitor::reportFailure(
    const std::optional<SystemAudioRuntimeFailure> &failure)
{
    if (!failure)
        return;
    {
        // Keeps a watchdog check that is already under way from claiming a loss as well.
        const std::lock_guard lock(m_topologyMutex);
        m_topologyState.terminal = true;
    }
    cancelWatchdog();
    deliver(SystemAudioLifecycleEvent::failed(*failure));
}

void SystemAudioLifecycleMonitor::deliver(const SystemAudioLifecycleEvent &event) const
{
    // Calling an empty std::function would throw. The handler runs on the thread that recorded the
    // event.
    if (m_handler)
        m_handler(event);
}

} // namespace quenrow
