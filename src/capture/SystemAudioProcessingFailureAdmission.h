#pragma once

#include <QtGlobal>

namespace quenrow {

// Counts processing failures in a row: the one that reaches the threshold is
// reported, once per generation; a committed buffer starts the count afresh.
struct SystemAudioProcessingFailureAdmission
{
    explicit SystemAudioProcessingFailureAdmission(qint64 threshold)
        : threshold(threshold)
    { }

    qint64 threshold;
    qint64 consecutiveFailures = 0;
    bool hasReported = false;

    // True only for the failure that must be reported.
    bool recordFailure()
    {
        if (hasReported)
            return false;
        if (++consecutiveFailures < threshold)
            return false;
        hasReported = true;
        return true;
    }
    void recordSuccess()
    {
        if (!hasReported)
            consecutiveFailures = 0;
    }

    bool operator==(const SystemAudioProcessingFailureAdmission &) const = default;
};

} // namespace quenrow
