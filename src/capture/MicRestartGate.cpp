/*
 * Keeps two flags under one mutex: restartFinished clears the in-flight one, while nothing resets
 * the stopping one, so refusal after beginStopping is final.
 */
#include "capture/MicRestartGate.h"

namespace quenrow {

bool MicRestartGate::requestRestart()
{
    const std::lock_guard lock(m_mutex);
    if (m_isStopping || m_restartInFlight)
        return false;
    m_restartInFlight = true;
    return true;
}

void MicRestartGate::restartFinished()
{
    const std::lock_guard lock(m_mutex);
    m_restartInFlight = false;
}

void MicRestartGate::beginStopping()
{
    const std::lock_guard lock(m_mutex);
    m_isStopping = true;
}

} // namespace quenrow
