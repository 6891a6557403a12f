/*
 * Sorts stream stops into final and retryable ones, and packs a runtime failure into a general
 * error snapshot.
 */
#include "capture/SystemAudioRuntimeFailure.h"

namespace quenrow {

QString systemAudioStreamErrorDomain()
{
    return QStringLiteral("Quenrow.SoundServer");
}

SystemAudioStreamStopDisposition classifySystemAudioStreamStop(const QString &errorDomain,
                                                               qint64 errorCode)
{
    // The domain is tested first because the same number in another domain has another meaning.
    if (errorDomain != systemAudioStreamErrorDomain())
        return SystemAudioStreamStopDisposition::unexpected;
    switch (errorCode) {
    case systemAudioStreamUserStoppedCode:
        return SystemAudioStreamStopDisposition::userStopped;
    case systemAudioStreamPermissionDeniedCode:
        return SystemAudioStreamStopDisposition::permissionDenied;
    default:
        return SystemAudioStreamStopDisposition::unexpected;
    }
}

CaptureErrorSnapshot SystemAudioRuntimeFailure::snapshot() const
{
    // The code is the enum position: 0 for streamStopped, 1 for processingFailed, 2 for
    // silentTopologyLoss. Reordering the enum changes the codes.
    return {QStringLiteral("Quenrow.SystemAudioRuntimeFailure"), qint64(kind), message};
}

} // namespace quenrow
