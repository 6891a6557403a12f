#pragma once

#include "audio/SCKRuntimeFailure.h"

namespace quenrow {

// A recording retries its system-audio stream once, and only after a failure
// that may go away.
struct SCKRecoveryBudget
{
    bool hasSpentRetry = false;

    bool claimRetry(const SCKRuntimeFailure &failure)
    {
        if (!failure.isRetryable() || hasSpentRetry)
            return false;
        hasSpentRetry = true;
        return true;
    }

    bool operator==(const SCKRecoveryBudget &) const = default;
};

} // namespace quenrow
