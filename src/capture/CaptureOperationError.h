#pragma once

#include "capture/BoundedAsyncCaptureAttemptOutcome.h"
#include "capture/BoundedCaptureOperationOutcome.h"
#include "capture/CaptureErrorSnapshot.h"

#include <QString>

namespace quenrow {

// The error of a bounded platform operation that did not complete: a failure's
// own snapshot, a time-out naming `operation` ("setup/start", "start",
// "recovery setup/start"), or the cancellation error.
CaptureErrorSnapshot captureOperationError(const BoundedCaptureOperationOutcome &outcome,
                                           const QString &operation);

// What a cancelled capture operation reports.
CaptureErrorSnapshot captureCancellationError();

// The same for a bounded asynchronous attempt that did not complete.
template<typename T>
CaptureErrorSnapshot captureOperationError(const BoundedAsyncCaptureAttemptOutcome<T> &outcome,
                                           const QString &operation)
{
    using Kind = typename BoundedAsyncCaptureAttemptOutcome<T>::Kind;
    switch (outcome.kind) {
    case Kind::failed:
        return captureOperationError(BoundedCaptureOperationOutcome::failed(outcome.error),
                                     operation);
    case Kind::timedOut:
        return captureOperationError(BoundedCaptureOperationOutcome::timedOut(), operation);
    case Kind::completed:
    case Kind::cancelled:
        break;
    }
    return captureCancellationError();
}

} // namespace quenrow
