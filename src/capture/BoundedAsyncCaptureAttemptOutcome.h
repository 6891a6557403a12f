#pragma once

#include "capture/CaptureErrorSnapshot.h"

#include <optional>

namespace quenrow {

// How a bounded asynchronous operation ended: the first of its value, its
// failure, its deadline and the caller's cancellation.
template<typename T>
struct BoundedAsyncCaptureAttemptOutcome
{
    enum class Kind { completed, failed, timedOut, cancelled };

    Kind kind = Kind::timedOut;
    // Set for `completed` only.
    std::optional<T> value;
    // Set for `failed` only.
    CaptureErrorSnapshot error;

    static BoundedAsyncCaptureAttemptOutcome completed(T value)
    {
        return {Kind::completed, std::move(value), {}};
    }
    static BoundedAsyncCaptureAttemptOutcome failed(CaptureErrorSnapshot error)
    {
        return {Kind::failed, std::nullopt, std::move(error)};
    }
    static BoundedAsyncCaptureAttemptOutcome timedOut() { return {Kind::timedOut, {}, {}}; }
    static BoundedAsyncCaptureAttemptOutcome cancelled() { return {Kind::cancelled, {}, {}}; }
};

} // namespace quenrow
