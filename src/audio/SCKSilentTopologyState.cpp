/*
 * Measures silence from the last real audio and decides when the display anchor counts as lost.
 * The caller asks needsTopologyCheck first, fetches a topology, and passes it to shouldReportLoss.
 */
#include "audio/SCKSilentTopologyState.h"

namespace quenrow {

void SCKSilentTopologyState::arm(std::uint64_t nowNanos)
{
    // Arming does not start the silence: a stream that has not yet had real audio is not checked,
    // however long it runs.
    Q_UNUSED(nowNanos);
    if (!terminal)
        isArmed = true;
}

void SCKSilentTopologyState::recordRealAudio(std::uint64_t nowNanos)
{
    if (!terminal)
        lastRealAudioAtNanos = nowNanos;
}

bool SCKSilentTopologyState::needsTopologyCheck(std::uint64_t nowNanos,
                                                std::uint64_t silenceThresholdNanos) const
{
    // The order test comes before the subtraction because the values are unsigned: audio at 51 s
    // against a check time of 50 s would wrap to a huge silence.
    return isArmed && !terminal && lastRealAudioAtNanos && nowNanos >= *lastRealAudioAtNanos
        && nowNanos - *lastRealAudioAtNanos >= silenceThresholdNanos;
}

bool SCKSilentTopologyState::shouldReportLoss(
    std::uint64_t nowNanos, std::uint64_t silenceThresholdNanos,
    const std::optional<SCKAnchorTopologySnapshot> &currentTopology)
{
    // Asks again because the state may have changed while the topology was fetched. A missing
    // topology means unknown, not lost.
    if (!needsTopologyCheck(nowNanos, silenceThresholdNanos) || !currentTopology
        || !currentTopology->confirmsLoss(anchorIsBuiltin))
        return false;
    // Makes the answer true at most once.
    terminal = true;
    return true;
}

} // namespace quenrow
