/*
 * Turns an outcome into short text, adding the error's message only for a failure.
 */
#include "capture/BoundedCaptureOperationOutcome.h"

namespace quenrow {

QString BoundedCaptureOperationOutcome::description() const
{
    switch (kind) {
    case Kind::failed:
        return QStringLiteral("failed(%1)").arg(error.errorDescription());
    case Kind::completed:
        return QStringLiteral("completed");
    case Kind::timedOut:
        return QStringLiteral("timedOut");
    case Kind::cancelled:
        return QStringLiteral("cancelled");
    }
    // Reached only if kind holds a value outside the enumerators.
    return {};
}

} // namespace quenrow
