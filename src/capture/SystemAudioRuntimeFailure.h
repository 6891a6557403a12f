#pragma once

#include "capture/CaptureErrorSnapshot.h"

#include <QMetaType>
#include <QString>

#include <optional>

namespace quenrow {

// Whether a system-audio stream that stopped may be tried again.
enum class SystemAudioStreamStopDisposition { userStopped, permissionDenied, unexpected };

// The domain of the errors a system-audio stream stops with. The user stopping
// the stream in a mixer has code -3817, a refused access -3801; every other
// code is the sound server's own error number.
QString systemAudioStreamErrorDomain();
inline constexpr qint64 systemAudioStreamUserStoppedCode = -3817;
inline constexpr qint64 systemAudioStreamPermissionDeniedCode = -3801;

// Only errors of the stream's own domain can be final; anything else is worth
// a retry.
SystemAudioStreamStopDisposition classifySystemAudioStreamStop(const QString &errorDomain,
                                                               qint64 errorCode);

// The one runtime failure of a system-audio stream generation.
struct SystemAudioRuntimeFailure
{
    enum class Kind { streamStopped, processingFailed, silentTopologyLoss };

    Kind kind = Kind::streamStopped;
    QString message;
    SystemAudioStreamStopDisposition disposition = SystemAudioStreamStopDisposition::unexpected;

    bool isRetryable() const { return disposition == SystemAudioStreamStopDisposition::unexpected; }
    QString errorDescription() const { return message; }
    // As the underlying error of a failed capture: the message, with the kind's
    // position as code.
    CaptureErrorSnapshot snapshot() const;

    bool operator==(const SystemAudioRuntimeFailure &) const = default;
};

// What a generation's monitor reports to its owner.
struct SystemAudioLifecycleEvent
{
    enum class Kind { failed, firstUsableBuffer };

    Kind kind = Kind::firstUsableBuffer;
    // Set for `failed` only.
    std::optional<SystemAudioRuntimeFailure> failure;

    static SystemAudioLifecycleEvent failed(SystemAudioRuntimeFailure failure)
    {
        return {Kind::failed, failure};
    }
    static SystemAudioLifecycleEvent firstUsableBuffer() { return {Kind::firstUsableBuffer, {}}; }

    bool operator==(const SystemAudioLifecycleEvent &) const = default;
};

} // namespace quenrow

Q_DECLARE_METATYPE(quenrow::SystemAudioStreamStopDisposition)
Q_DECLARE_METATYPE(quenrow::SystemAudioLifecycleEvent)
