#include "capture/CaptureOperationError.h"

namespace quenrow {

CaptureErrorSnapshot captureOperationError(const BoundedCaptureOperationOutcome &outcome,
                                           const QString &operation)
{
    using Kind = BoundedCaptureOperationOutcome::Kind;
    switch (outcome.kind) {
    case Kind::failed:
        return outcome.error;
    case Kind::timedOut:
        return {QStringLiteral("Quenrow.SoundServer"), -1,
                QStringLiteral("The sound server %1 timed out.").arg(operation)};
    case Kind::cancelled:
    case Kind::completed:
        // A completed operation has no error; callers never ask, and a
        // cancellation is the least surprising answer if one does.
        break;
    }
    return captureCancellationError();
}

CaptureErrorSnapshot captureCancellationError()
{
    return {QStringLiteral("Quenrow.Cancellation"), 1,
            QStringLiteral("The operation was cancelled.")};
}

} // namespace quenrow
