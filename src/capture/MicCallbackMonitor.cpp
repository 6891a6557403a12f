/*
 * Drives the liveness state from a repeating worker timer: arming starts it, each tick evaluates
 * the state, and a stall, stopping or destruction takes the timer away. The timer is moved out
 * under its lock but destroyed after, so a tick waiting for that lock can proceed meanwhile.
 */
#include "capture/MicCallbackMonitor.h"

namespace quenrow {

std::shared_ptr<MicCallbackMonitor> MicCallbackMonitor::create(std::function<void()> stalled,
                                                               Clock &clock, Timing timing)
{
    // The constructor is private, which rules out std::make_shared; shared ownership is required
    // because armAfterCommit() uses weak_from_this().
    return std::shared_ptr<MicCallbackMonitor>(
        new MicCallbackMonitor(std::move(stalled), clock, timing));
}

MicCallbackMonitor::MicCallbackMonitor(std::function<void()> stalled, Clock &clock, Timing timing)
    : m_stalled(std::move(stalled))
    , m_clock(clock)
    , m_timing(timing)
{ }

MicCallbackMonitor::~MicCallbackMonitor()
{
    takeTimer().reset();
}

std::uint64_t MicCallbackMonitor::nowNanos() const
{
    return std::uint64_t(std::chrono::nanoseconds(m_clock.uptime()).count());
}

void MicCallbackMonitor::armAfterCommit()
{
    {
        const std::lock_guard lock(m_stateMutex);
        if (!m_state.arm(nowNanos()))
            return;
    }
    auto timer = m_clock.createWorkerTimer();
    timer->setRepeating(true);
    timer->setLeeway(m_timing.leeway);
    // The monitor owns the timer and the timer its callback, so a strong pointer here would form a
    // cycle. Locking it keeps the monitor alive for the length of one tick.
    timer->setCallback([weak = weak_from_this()] {
        if (const auto monitor = weak.lock())
            monitor->evaluate();
    });
    std::unique_ptr<Timer> replaced;
    {
        const std::lock_guard lock(m_timerMutex);
        replaced = std::exchange(m_timer, std::move(timer));
        m_timer->start(m_timing.checkInterval);
    }
}

void MicCallbackMonitor::recordUsableBuffer()
{
    const std::lock_guard lock(m_stateMutex);
    m_state.recordUsableBuffer(nowNanos());
}

void MicCallbackMonitor::beginStopping()
{
    {
        const std::lock_guard lock(m_stateMutex);
        m_state.beginStopping();
    }
    takeTimer().reset();
}

MicCallbackLivenessState MicCallbackMonitor::state() const
{
    const std::lock_guard lock(m_stateMutex);
    return m_state;
}

std::unique_ptr<Timer> MicCallbackMonitor::takeTimer()
{
    const std::lock_guard lock(m_timerMutex);
    return std::move(m_timer);
}

void MicCallbackMonitor::evaluate()
{
    {
        const std::lock_guard lock(m_stateMutex);
        const auto timeout = std::chrono::nanoseconds(m_timing.stallTimeout).count();
        // A stall turns the state terminal under this lock, so a second tick cannot report it
        // again.
        if (!m_state.hasStalled(nowNanos(), std::uint64_t(timeout)))
            return;
    }
    takeTimer().reset();
    if (m_stalled)
        m_stalled();
}

} // namespace quenrow
