/*
 * Hands the generation of the first usable buffer to a thread blocked in wait(). The value itself
 * lives under the mutex; the semaphore only wakes the waiter, which then reads the value again
 * before it answers.
 */
#include "capture/CaptureReadinessSignal.h"

#include <algorithm>

namespace quenrow {

using SteadyClock = std::chrono::steady_clock;

CaptureReadinessSignal::CaptureReadinessSignal(std::chrono::milliseconds pollInterval)
    : m_pollInterval(std::max(pollInterval, std::chrono::milliseconds(1)))
{ }

void CaptureReadinessSignal::markReady(std::uint64_t configurationGeneration)
{
    {
        const std::lock_guard lock(m_mutex);
        if (m_readyGeneration)
            return;
        m_readyGeneration = configurationGeneration;
    }
    // Released only after the generation is stored, so a woken waiter is sure to find it.
    m_semaphore.release();
}

bool CaptureReadinessSignal::hasObservedBuffer() const
{
    return readyGeneration().has_value();
}

std::optional<std::uint64_t> CaptureReadinessSignal::readyGeneration() const
{
    const std::lock_guard lock(m_mutex);
    return m_readyGeneration;
}

CaptureReadinessOutcome CaptureReadinessSignal::wait(double timeoutSeconds,
                                                     const std::function<bool()> &isCancelled)
{
    using Kind = CaptureReadinessOutcome::Kind;
    if (const auto generation = readyGeneration())
        return {Kind::ready, *generation};
    const auto cancelled = [&] { return isCancelled && isCancelled(); };
    // Negated so that not-a-number, which fails every comparison, ends here as zero and negative
    // timeouts do.
    if (!(timeoutSeconds > 0))
        return {cancelled() ? Kind::cancelled : Kind::timedOut, 0};

    // A day bounds the arithmetic; nobody waits that long for a first buffer.
    const auto timeout = std::chrono::duration<double>(std::min(timeoutSeconds, 86400.0));
    const auto deadline =
        SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(timeout);
    for (;;) {
        if (cancelled())
            return {Kind::cancelled, 0};
        const auto now = SteadyClock::now();
        if (now >= deadline)
            return {Kind::timedOut, 0};
        // With 120 ms left and a 50 ms interval the waits are about 50, 50 and 20 ms, with
        // cancellation asked before each.
        const auto slice = std::min<SteadyClock::duration>(deadline - now, m_pollInterval);
        if (m_semaphore.try_acquire_for(slice)) {
            if (const auto generation = readyGeneration())
                return {Kind::ready, *generation};
        }
    }
}

} // namespace quenrow
