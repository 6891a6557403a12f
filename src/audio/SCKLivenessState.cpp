/*
 * Decides which event of a stream generation counts. The three record functions for failures all
 * end in recordFailure, where the first one wins, and arm() later hands out a failure that came
 * too early. There is no locking here, so callers sharing a value between threads must serialize
 * the calls.
 */
#include "audio/SCKLivenessState.h"

namespace quenrow {

SCKLivenessArmOutcome SCKLivenessState::arm()
{
    using Kind = SCKLivenessArmOutcome::Kind;
    // Tested before `terminal`, because recordFailure sets both; in the other order an early
    // failure would be answered with ignored and not reach the owner.
    if (terminalFailure)
        return {Kind::deliverFailure, terminalFailure};
    // Refusing a second arm keeps the monitor from starting another watchdog.
    if (terminal || intentionalStop || isArmed)
        return {Kind::ignored, {}};
    isArmed = true;
    return {Kind::armed, {}};
}

bool SCKLivenessState::recordUsableBuffer()
{
    if (terminal || intentionalStop)
        return false;
    // The exchange returns the old value: false on the first call, which gives true, and true on
    // later calls, which gives false.
    return !std::exchange(receivedUsableBuffer, true);
}

std::optional<SCKRuntimeFailure> SCKLivenessState::recordProcessingFailure(const QString &message)
{
    return recordFailure(
        {SCKRuntimeFailure::Kind::processingFailed, message, SCKStreamStopDisposition::unexpected});
}

std::optional<SCKRuntimeFailure>
SCKLivenessState::recordStreamStop(const CaptureErrorSnapshot &error)
{
    return recordFailure({SCKRuntimeFailure::Kind::streamStopped, error.message,
                          classifySCKStreamStop(error.domain, error.code)});
}

std::optional<SCKRuntimeFailure> SCKLivenessState::recordSilentTopologyLoss(const QString &message)
{
    return recordFailure({SCKRuntimeFailure::Kind::silentTopologyLoss, message,
                          SCKStreamStopDisposition::unexpected});
}

// Leaves terminalFailure as it is, so a failure recorded before the stop can still be read.
void SCKLivenessState::beginIntentionalStop()
{
    terminal = true;
    intentionalStop = true;
}

std::optional<SCKRuntimeFailure> SCKLivenessState::recordFailure(SCKRuntimeFailure failure)
{
    if (terminal || intentionalStop)
        return std::nullopt;
    terminal = true;
    terminalFailure = std::move(failure);
    return terminalFailure;
}

} // namespace quenrow
