/*
 * Decides when silence has lasted long enough to look at the topology, and whether the answer
 * counts as a loss. Times are passed in and nothing locks, so the caller supplies both clock and
 * mutex.
 */
#include "capture/SystemAudioSilentTopologyState.h"

namespace quenrow {

void SystemAudioSilentTopologyState::arm(std::uint64_t nowNanos)
{
    Q_UNUSED(nowNanos);
    if (!terminal)
        isArmed = true;
}

void SystemAudioSilentTopologyState::recordRealAudio(std::uint64_t nowNanos)
{
    if (!terminal)
        lastRealAudioAtNanos = nowNanos;
}

bool SystemAudioSilentTopologyState::needsTopologyCheck(std::uint64_t nowNanos,
                                                        std::uint64_t silenceThresholdNanos) const
{
    // A stream that never carried real audio is not checked. The order test keeps the unsigned
    // subtraction from wrapping. With audio last at 10 s and a 45 s threshold, 54 s is too early
    // and 55 s qualifies.
    return isArmed && !terminal && lastRealAudioAtNanos && nowNanos >= *lastRealAudioAtNanos
        && nowNanos - *lastRealAudioAtNanos >= silenceThresholdNanos;
}

bool SystemAudioSilentTopologyState::shouldReportLoss(
    std::uint64_t nowNanos, std::uint64_t silenceThresholdNanos,
    const std::optional<SystemAudioAnchorTopologySnapshot> &currentTopology)
{
    // Silence is tested again because the state may have changed while the topology was fetched. A
    // missing snapshot proves nothing and leaves the state open for the next check.
    if (!needsTopologyCheck(nowNanos, silenceThresholdNanos) || !currentTopology
        || !currentTopology->confirmsLoss(anchorIsBuiltin))
        return false;
    terminal = true;
    return true;
}

} // namespace quenrow
