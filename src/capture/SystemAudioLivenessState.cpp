/*
 * Keeps the first failure of a generation and turns away those that follow. The three failure
 * recorders differ only in the kind, message and disposition they build; recordFailure() decides
 * whether the failure counts and returns it only then. Nothing here locks, so callers on several
 * threads must serialise their access.
 */
#include "capture/SystemAudioLivenessState.h"

namespace quenrow {

SystemAudioLivenessArmOutcome SystemAudioLivenessState::arm()
{
    using Kind = SystemAudioLivenessArmOutcome::Kind;
    // Tested before `terminal`, which a recorded failure sets too. In the other order a failure
    // from before arming would be ignored.
    if (terminalFailure)
        return {Kind::deliverFailure, terminalFailure};
    if (terminal || intentionalStop || isArmed)
        return {Kind::ignored, {}};
    isArmed = true;
    return {Kind::armed, {}};
}

bool SystemAudioLivenessState::recordUsableBuffer()
{
    if (terminal || intentionalStop)
        return false;
    // The exchange returns the old value: false on the first call, which gives true, and true
    // afterwards, which gives false.
    return !std::exchange(receivedUsableBuffer, true);
}

std::optional<SystemAudioRuntimeFailure>
SystemAudioLivenessState::recordProcessingFailure(const QString &message)
{
    return recordFailure({SystemAudioRuntimeFailure::Kind::processingFailed, message,
                          SystemAudioStreamStopDisposition::unexpected});
}

std::optional<SystemAudioRuntimeFailure>
SystemAudioLivenessState::recordStreamStop(const CaptureErrorSnapshot &error)
{
    return recordFailure({SystemAudioRuntimeFailure::Kind::streamStopped, error.message,
                          classifySystemAudioStreamStop(error.domain, error.code)});
}

std::optional<SystemAudioRuntimeFailure>
SystemAudioLivenessState::recordSilentTopologyLoss(const QString &message)
{
    return recordFailure({SystemAudioRuntimeFailure::Kind::silentTopologyLoss, message,
                          SystemAudioStreamStopDisposition::unexpected});
}

void SystemAudioLivenessState::beginIntentionalStop()
{
    // Leaves terminalFailure as it is: empty after a plain stop, so a later arm() is ignored
    // rather than reported as a failure.
    terminal = true;
    intentionalStop = true;
}

std::optional<SystemAudioRuntimeFailure>
SystemAudioLivenessState::recordFailure(SystemAudioRuntimeFailure failure)
{
    if (terminal || intentionalStop)
        return std::nullopt;
    terminal = true;
    terminalFailure = std::move(failure);
    return terminalFailure;
}

} // namespace quenrow
