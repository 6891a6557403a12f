#pragma once

#include "audio/CaptureErrorSnapshot.h"
#include "audio/SCKRuntimeFailure.h"

#include <optional>

namespace quenrow {

// What arming a generation's liveness state asks its monitor to do.
struct SCKLivenessArmOutcome
{
    enum class Kind { armed, ignored, deliverFailure };

    Kind kind = Kind::ignored;
    // Set for `deliverFailure` only.
    std::optional<SCKRuntimeFailure> failure;

    bool operator==(const SCKLivenessArmOutcome &) const = default;
};

// The liveness of one system-audio stream generation, as a plain value. The
// first failure or the start of a tear-down makes it terminal for good; after
// that it records nothing. Failures and the first buffer count the same before
// and after arming.
struct SCKLivenessState
{
    bool receivedUsableBuffer = false;
    bool terminal = false;
    bool intentionalStop = false;
    std::optional<SCKRuntimeFailure> terminalFailure;
    bool isArmed = false;

    bool canRemainActive() const { return !terminal && !intentionalStop; }

    // A failure recorded before arming is delivered (again) instead.
    SCKLivenessArmOutcome arm();
    // True for the first usable buffer only.
    bool recordUsableBuffer();
    std::optional<SCKRuntimeFailure> recordProcessingFailure(const QString &message);
    std::optional<SCKRuntimeFailure> recordStreamStop(const CaptureErrorSnapshot &error);
    std::optional<SCKRuntimeFailure> recordSilentTopologyLoss(const QString &message);
    void beginIntentionalStop();

    bool operator==(const SCKLivenessState &) const = default;

private:
    std::optional<SCKRuntimeFailure> recordFailure(SCKRuntimeFailure failure);
};

} // namespace quenrow
