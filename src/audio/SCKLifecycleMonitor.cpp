/*
 * Turns what happens to a running stream into at most a few handler calls. Each entry point
 * changes one state object under its own mutex, keeps the answer in a local, and acts on it after
 * the mutex is released. m_state decides whether a failure or buffer is news, m_topologyState
 * measures silence, and m_timerMutex guards just the timer pointer. Failures seen by the stream or
 * the audio queue go through reportFailure, while the watchdog finds silent loss itself and also
 * has m_state confirm it. Buffers and failures count from construction on, but the watchdog runs
 * only after armAfterStart.
 */
#include "audio/SCKLifecycleMonitor.h"

namespace quenrow {

namespace {

const QString silentLossMessage =
    QStringLiteral("Sound server display anchor became unavailable after sustained audio silence.");

} // namespace

std::shared_ptr<SCKLifecycleMonitor>
SCKLifecycleMonitor::create(quint32 anchorDisplayID, bool anchorIsBuiltin, Handler handler,
                            TopologyProvider topologyProvider, Clock &clock)
{
    // The fallback captures the ID by value and nothing of the monitor, so the provider does not
    // depend on the monitor's lifetime.
    if (!topologyProvider) {
        topologyProvider = [anchorDisplayID] {
            return SCKDisplayTopology::currentAnchorSnapshot(anchorDisplayID);
        };
    }
    // The constructor is private, which rules out std::make_shared. A shared_ptr has to own the
    // object from the start, because startWatchdog takes weak_from_this and would get an empty
    // pointer otherwise.
    return std::shared_ptr<SCKLifecycleMonitor>(new SCKLifecycleMonitor(
        anchorDisplayID, anchorIsBuiltin, std::move(handler), std::move(topologyProvider), clock));
}

SCKLifecycleMonitor::SCKLifecycleMonitor(quint32 anchorDisplayID, bool anchorIsBuiltin,
                                         Handler handler, TopologyProvider topologyProvider,
                                         Clock &clock)
    : m_handler(std::move(handler))
    , m_topologyProvider(std::move(topologyProvider))
    , m_clock(clock)
{
    m_topologyState.anchorDisplayID = anchorDisplayID;
    m_topologyState.anchorIsBuiltin = anchorIsBuiltin;
}

SCKLifecycleMonitor::~SCKLifecycleMonitor()
{
    cancelWatchdog();
}

// The clock counts in milliseconds, so the result moves in steps of 1,000,000 ns. Both the silence
// timestamps and the time they are compared with come from here.
std::uint64_t SCKLifecycleMonitor::nowNanos() const
{
    return std::uint64_t(std::chrono::nanoseconds(m_clock.uptime()).count());
}

void SCKLifecycleMonitor::armAfterStart()
{
    SCKLivenessArmOutcome outcome;
    {
        // arm() decides under the lock, so a failure on another thread is either recorded before
        // and delivered below, or recorded after and reported by its own thread.
        const std::lock_guard lock(m_stateMutex);
        outcome = m_state.arm();
    }
    switch (outcome.kind) {
    case SCKLivenessArmOutcome::Kind::deliverFailure:
        // The stream failed between its start and its installation; the owner
        // can match the report to its recording only now.
        deliver(SCKLifecycleEvent::failed(*outcome.failure));
        return;
    case SCKLivenessArmOutcome::Kind::ignored:
        return;
    case SCKLivenessArmOutcome::Kind::armed:
        break;
    }
    {
        const std::lock_guard lock(m_topologyMutex);
        m_topologyState.arm(nowNanos());
    }
    // Starts last, when both states are armed; a repeated call was answered with ignored above and
    // does not get here.
    startWatchdog();
}

// Marks both states before touching the timer, so a check already under way finds them terminal at
// its next lock. The cancel may wait for that check, and the check may be inside the provider or
// handler, so the caller must not hold a lock either of them needs.
void SCKLifecycleMonitor::beginIntentionalStop()
{
    {
        const std::lock_guard lock(m_stateMutex);
        m_state.beginIntentionalStop();
    }
    {
        const std::lock_guard lock(m_topologyMutex);
        m_topologyState.beginIntentionalStop();
    }
    cancelWatchdog();
}

void SCKLifecycleMonitor::recordUsableBuffer(bool isRealAudio)
{
    bool first = false;
    {
        const std::lock_guard lock(m_stateMutex);
        first = m_state.recordUsableBuffer();
    }
    // Only real audio restarts the silence measurement; other usable buffers still count as the
    // first buffer.
    if (isRealAudio) {
        const std::lock_guard lock(m_topologyMutex);
        m_topologyState.recordRealAudio(nowNanos());
    }
    // Delivered with both locks released, since the handler may call back into the monitor and
    // std::mutex cannot be locked twice by one thread.
    if (first)
        deliver(SCKLifecycleEvent::firstUsableBuffer());
}

void SCKLifecycleMonitor::recordProcessingFailure(const QString &message)
{
    std::optional<SCKRuntimeFailure> failure;
    {
        const std::lock_guard lock(m_stateMutex);
        failure = m_state.recordProcessingFailure(message);
    }
    reportFailure(failure);
}

// The error's domain and code decide in m_state whether the failure may be retried. An empty
// answer means an earlier failure or an intentional stop came first, and reportFailure then does
// nothing.
void SCKLifecycleMonitor::streamDidStop(const CaptureErrorSnapshot &error)
{
    std::optional<SCKRuntimeFailure> failure;
    {
        const std::lock_guard lock(m_stateMutex);
        failure = m_state.recordStreamStop(error);
    }
    reportFailure(failure);
}

// Also true after an intentional stop, in which case terminalFailure() can be empty.
bool SCKLifecycleMonitor::isTerminal() const
{
    const std::lock_guard lock(m_stateMutex);
    return m_state.terminal;
}

bool SCKLifecycleMonitor::canRemainActive() const
{
    const std::lock_guard lock(m_stateMutex);
    return m_state.canRemainActive();
}

std::optional<SCKRuntimeFailure> SCKLifecycleMonitor::terminalFailure() const
{
    const std::lock_guard lock(m_stateMutex);
    return m_state.terminalFailure;
}

void SCKLifecycleMonitor::startWatchdog()
{
    // The checks run on the clock's worker-timer thread: they are two short lock
    // sections unless 45 s of silence have passed.
    auto timer = m_clock.createWorkerTimer();
    timer->setRepeating(true);
    timer->setLeeway(watchdogLeeway);
    // The monitor owns the timer, so a shared_ptr here would form a cycle and keep both alive. The
    // locked pointer holds the monitor for the length of one check.
    timer->setCallback([weak = weak_from_this()] {
        if (const auto monitor = weak.lock())
            monitor->evaluateTopologyLiveness();
    });
    // Declared outside the locked block so that an earlier timer is destroyed after the unlock;
    // its destruction can wait for a running check, which takes m_timerMutex itself in
    // cancelWatchdog.
    std::unique_ptr<Timer> replaced;
    {
        const std::lock_guard lock(m_timerMutex);
        replaced = std::exchange(m_watchdogTimer, std::move(timer));
        // Started under the lock, so a concurrent cancelWatchdog cannot take the pointer between
        // the exchange and this call.
        m_watchdogTimer->start(watchdogInterval);
    }
}

void SCKLifecycleMonitor::cancelWatchdog()
{
    std::unique_ptr<Timer> timer;
    {
        const std::lock_guard lock(m_timerMutex);
        timer = std::move(m_watchdogTimer);
    }
    // Destroyed outside the lock: it waits for a check that is running.
}

// Looks at the silence, asks the provider without a lock, then looks again before recording the
// loss. With ticks at 5, 10, 15 s and so on and the last real audio at 12 s, the tick at 55 s sees
// 43 s and returns, and the one at 60 s sees 48 s and asks the provider.
void SCKLifecycleMonitor::evaluateTopologyLiveness()
{
    // Read once and used for both looks: real audio that arrives during the provider call carries
    // a later or equal time, which makes the second look fail.
    const std::uint64_t now = nowNanos();
    const auto threshold = std::uint64_t(silenceThreshold.count());
    {
        const std::lock_guard lock(m_topologyMutex);
        if (!m_topologyState.needsTopologyCheck(now, threshold))
            return;
    }
    const std::optional<SCKAnchorTopologySnapshot> topology = m_topologyProvider();
    {
        // A buffer or a stop that came in meanwhile wins.
        const std::lock_guard lock(m_topologyMutex);
        if (!m_topologyState.shouldReportLoss(now, threshold, topology))
            return;
    }
    std::optional<SCKRuntimeFailure> failure;
    {
        const std::lock_guard lock(m_stateMutex);
        // Empty when another failure or a stop reached m_state first; the loss is then dropped, so
        // one generation does not report two different failures.
        failure = m_state.recordSilentTopologyLoss(silentLossMessage);
    }
    // Needed even without a failure to report, because the topology state is terminal by now and
    // further ticks would find nothing.
    cancelWatchdog();
    if (failure)
        deliver(SCKLifecycleEvent::failed(*failure));
}

void SCKLifecycleMonitor::reportFailure(const std::optional<SCKRuntimeFailure> &failure)
{
    if (!failure)
        return;
    {
        const std::lock_guard lock(m_topologyMutex);
        // Makes a check that is waiting for the provider give up at its second look.
        m_topologyState.terminal = true;
    }
    cancelWatchdog();
    deliver(SCKLifecycleEvent::failed(*failure));
}

void SCKLifecycleMonitor::deliver(const SCKLifecycleEvent &event) const
{
    if (m_handler)
        m_handler(event);
}

} // namespace quenrow
