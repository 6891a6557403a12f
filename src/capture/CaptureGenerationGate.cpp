/*
 * A counter and a stop flag under one mutex decide whether work tagged earlier may still act. Work
 * carries the number beginGeneration() handed out and isCurrent() tests it for equality, so a
 * single increment disowns everything tagged before.
 */
#include "capture/CaptureGenerationGate.h"

namespace quenrow {

std::optional<CaptureGenerationGate::Generation> CaptureGenerationGate::beginGeneration()
{
    const std::lock_guard lock(m_mutex);
    if (m_isStopping)
        return std::nullopt;
    return ++m_generation;
}

bool CaptureGenerationGate::isCurrent(Generation generation) const
{
    const std::lock_guard lock(m_mutex);
    return !m_isStopping && generation == m_generation;
}

void CaptureGenerationGate::invalidateCurrentGeneration()
{
    const std::lock_guard lock(m_mutex);
    ++m_generation;
}

bool CaptureGenerationGate::invalidateIfCurrent(Generation generation)
{
    const std::lock_guard lock(m_mutex);
    // Test and increment share one lock, so two callers holding generation 4 cannot both succeed:
    // the first moves it to 5, the second gets false.
    if (m_isStopping || generation != m_generation)
        return false;
    ++m_generation;
    return true;
}

void CaptureGenerationGate::beginStopping()
{
    const std::lock_guard lock(m_mutex);
    m_isStopping = true;
    ++m_generation;
}

CaptureGenerationGate::Generation CaptureGenerationGate::generation() const
{
    const std::lock_guard lock(m_mutex);
    return m_generation;
}

bool CaptureGenerationGate::isStopping() const
{
    const std::lock_guard lock(m_mutex);
    return m_isStopping;
}

} // namespace quenrow
