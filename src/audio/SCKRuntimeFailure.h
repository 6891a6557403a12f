#pragma once

#include "audio/CaptureErrorSnapshot.h"

#include <QMetaType>
#include <QString>

#include <optional>

namespace quenrow {

// Whether a system-audio stream that stopped may be tried again.
enum class SCKStreamStopDisposition { userStopped, permissionDenied, unexpected };

// The domain of the errors a system-audio stream stops with. The user stopping
// the stream in a mixer has code -3817, a refused access -3801; every other
// code is the sound server's own error number.
QString sckStreamErrorDomain();
inline constexpr qint64 sckStreamUserStoppedCode = -3817;
inline constexpr qint64 sckStreamPermissionDeniedCode = -3801;

// Only errors of the stream's own domain can be final; anything else is worth
// a retry.
SCKStreamStopDisposition classifySCKStreamStop(const QString &errorDomain, qint64 errorCode);

// The one runtime failure of a system-audio stream generation.
struct SCKRuntimeFailure
{
    enum class Kind { streamStopped, processingFailed, silentTopologyLoss };

    Kind kind = Kind::streamStopped;
    QString message;
    SCKStreamStopDisposition disposition = SCKStreamStopDisposition::unexpected;

    bool isRetryable() const { return disposition == SCKStreamStopDisposition::unexpected; }
    QString errorDescription() const { return message; }
    // As the underlying error of a failed capture: the message, with the kind's
    // position as code.
    CaptureErrorSnapshot snapshot() const;

    bool operator==(const SCKRuntimeFailure &) const = default;
};

// What a generation's monitor reports to its owner.
struct SCKLifecycleEvent
{
    enum class Kind { failed, firstUsableBuffer };

    Kind kind = Kind::firstUsableBuffer;
    // Set for `failed` only.
    std::optional<SCKRuntimeFailure> failure;

    static SCKLifecycleEvent failed(SCKRuntimeFailure failure) { return {Kind::failed, failure}; }
    static SCKLifecycleEvent firstUsableBuffer() { return {Kind::firstUsableBuffer, {}}; }

    bool operator==(const SCKLifecycleEvent &) const = default;
};

} // namespace quenrow

Q_DECLARE_METATYPE(quenrow::SCKStreamStopDisposition)
Q_DECLARE_METATYPE(quenrow::SCKLifecycleEvent)
