#pragma once

#include "capture/SystemAudioDisplayTopology.h"

#include <cstdint>
#include <optional>

namespace quenrow {

// The silence watchdog's memory for one generation, as a plain value. Times are
// uptime nanoseconds. Silence is counted from the last committed buffer with a
// nonzero sample; before the first one nothing is ever judged.
struct SystemAudioSilentTopologyState
{
    quint32 anchorDisplayID = 0;
    bool anchorIsBuiltin = false;
    bool isArmed = false;
    std::optional<std::uint64_t> lastRealAudioAtNanos;
    bool terminal = false;

    // Lets the watchdog judge, unless terminal.
    void arm(std::uint64_t nowNanos);
    void recordRealAudio(std::uint64_t nowNanos);
    // Armed, not terminal, and silent for at least the threshold since real audio.
    bool needsTopologyCheck(std::uint64_t nowNanos, std::uint64_t silenceThresholdNanos) const;
    // The same, and the topology confirms the anchor is lost; turns terminal then.
    bool shouldReportLoss(std::uint64_t nowNanos, std::uint64_t silenceThresholdNanos,
                          const std::optional<SystemAudioAnchorTopologySnapshot> &currentTopology);
    void beginIntentionalStop() { terminal = true; }

    bool operator==(const SystemAudioSilentTopologyState &) const = default;
};

} // namespace quenrow
