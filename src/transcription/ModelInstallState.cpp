/*
 * Turns an install state into one line of text, adding only the members that count for its kind:
 * fraction and phase while downloading, the message after a failure.
 */
#include "transcription/ModelInstallState.h"

namespace quenrow {

QString ModelInstallState::description() const
{
    switch (kind) {
    case Kind::notInstalled:
        return QStringLiteral("notInstalled");
    case Kind::downloading:
        return QStringLiteral("downloading(%1, %2)")
            .arg(progress.fractionCompleted)
            .arg(progress.phase);
    case Kind::installed:
        return QStringLiteral("installed");
    case Kind::failed:
        return QStringLiteral("failed(%1)").arg(message);
    }
    return {};
}

} // namespace quenrow
