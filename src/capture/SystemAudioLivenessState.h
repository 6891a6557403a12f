#pragma once

#include "capture/CaptureErrorSnapshot.h"
#include "capture/SystemAudioRuntimeFailure.h"

#include <optional>

namespace quenrow {

// What arming a generation's liveness state asks its monitor to do.
struct SystemAudioLivenessArmOutcome
{
    enum class Kind { armed, ignored, deliverFailure };

    Kind kind = Kind::ignored;
    // Set for `deliverFailure` only.
    std::optional<SystemAudioRuntimeFailure> failure;

    bool operator==(const SystemAudioLivenessArmOutcome &) const = default;
};

// The liveness of one system-audio stream generation, as a plain value. The
// first failure or the start of a tear-down makes it terminal for good; after
// that it records nothing. Failures and the first buffer count the same before
// and after arming.
struct SystemAudioLivenessState
{
    bool receivedUsableBuffer = false;
    bool terminal = false;
    bool intentionalStop = false;
    std::optional<SystemAudioRuntimeFailure> terminalFailure;
    bool isArmed = false;

    bool canRemainActive() const { return !terminal && !intentionalStop; }

    // A failure recorded before arming is delivered (again) instead.
    SystemAudioLivenessArmOutcome arm();
    // True for the first usable buffer only.
    bool recordUsableBuffer();
    std::optional<SystemAudioRuntimeFailure> recordProcessingFailure(const QString &message);
    std::optional<SystemAudioRuntimeFailure> recordStreamStop(const CaptureErrorSnapshot &error);
    std::optional<SystemAudioRuntimeFailure> recordSilentTopologyLoss(const QString &message);
    void beginIntentionalStop();

    bool operator==(const SystemAudioLivenessState &) const = default;

private:
    std::optional<SystemAudioRuntimeFailure> recordFailure(SystemAudioRuntimeFailure failure);
};

} // namespace quenrow
