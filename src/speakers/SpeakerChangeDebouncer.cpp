/*
 * Counts consecutive updates that name the same new speaker and reports it once the required count
 * is reached.
 */
#include "speakers/SpeakerChangeDebouncer.h"

namespace quenrow {

std::optional<int> SpeakerChangeDebouncer::observe(std::optional<int> dominant)
{
    // Either case breaks the streak: with 3 required, the sequence 1, 1, none, 1 leaves the count
    // at 1.
    if (!dominant || dominant == m_lastReported) {
        m_pendingCandidate.reset();
        m_pendingConfirmations = 0;
        return std::nullopt;
    }
    if (m_pendingCandidate != dominant) {
        m_pendingCandidate = dominant;
        m_pendingConfirmations = 1;
    } else {
        ++m_pendingConfirmations;
    }
    if (m_pendingConfirmations < m_confirmationsRequired)
        return std::nullopt;
    m_lastReported = dominant;
    m_pendingCandidate.reset();
    m_pendingConfirmations = 0;
    return dominant;
}

} // namespace quenrow
