/*
 * Judges from the times passed in whether buffers have stopped; locking is left to the caller.
 */
#include "capture/MicCallbackLivenessState.h"

namespace quenrow {

bool MicCallbackLivenessState::arm(std::uint64_t nowNanos)
{
    if (terminal || armedAtNanos)
        return false;
    armedAtNanos = nowNanos;
    return true;
}

void MicCallbackLivenessState::recordUsableBuffer(std::uint64_t nowNanos)
{
    if (!terminal)
        lastUsableBufferAtNanos = nowNanos;
}

bool MicCallbackLivenessState::hasStalled(std::uint64_t nowNanos, std::uint64_t timeoutNanos)
{
    if (terminal || !armedAtNanos)
        return false;
    // Until a buffer is recorded the arming time stands in: armed at 10 s with a 5 s timeout, the
    // stall is due at 15 s.
    const std::uint64_t reference = lastUsableBufferAtNanos.value_or(*armedAtNanos);
    // The first test keeps the unsigned subtraction from wrapping into a huge gap.
    if (nowNanos < reference || nowNanos - reference < timeoutNanos)
        return false;
    terminal = true;
    return true;
}

} // namespace quenrow
