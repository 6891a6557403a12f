#pragma once

#include "capture/SystemAudioRuntimeFailure.h"

namespace quenrow {

// A recording retries its system-audio stream once, and only after a failure
// that may go away.
struct SystemAudioRecoveryBudget
{
    bool hasSpentRetry = false;

    bool claimRetry(const SystemAudioRuntimeFailure &failure)
    {
        if (!failure.isRetryable() || hasSpentRetry)
            return false;
        hasSpentRetry = true;
        return true;
    }

    bool operator==(const SystemAudioRecoveryBudget &) const = default;
};

} // namespace quenrow
