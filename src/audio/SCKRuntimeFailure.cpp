/*
 * Sorts stream errors into final and retryable ones and turns a failure into a plain error
 * snapshot.
 */
#include "audio/SCKRuntimeFailure.h"

namespace quenrow {

QString sckStreamErrorDomain()
{
    return QStringLiteral("Quenrow.SoundServer");
}

SCKStreamStopDisposition classifySCKStreamStop(const QString &errorDomain, qint64 errorCode)
{
    // The codes have this meaning in the stream's own domain only: -3801 from another domain is
    // unexpected and therefore retryable.
    if (errorDomain != sckStreamErrorDomain())
        return SCKStreamStopDisposition::unexpected;
    switch (errorCode) {
    case sckStreamUserStoppedCode:
        return SCKStreamStopDisposition::userStopped;
    case sckStreamPermissionDeniedCode:
        return SCKStreamStopDisposition::permissionDenied;
    default:
        return SCKStreamStopDisposition::unexpected;
    }
}

CaptureErrorSnapshot SCKRuntimeFailure::snapshot() const
{
    // The code follows the order of the enumerators, 0 for streamStopped up to 2 for
    // silentTopologyLoss, so reordering Kind changes the reported codes.
    return {QStringLiteral("Quenrow.SCKRuntimeFailure"), qint64(kind), message};
}

} // namespace quenrow
