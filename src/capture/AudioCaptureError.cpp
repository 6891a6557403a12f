/*
 * Builds capture errors and turns them into the English text the user sees. The factories here
 * fill in only the details that belong to their kind, so the device, file path or underlying error
 * stays at its default in other errors, and description() reads just the detail its kind carries.
 */
#include "capture/AudioCaptureError.h"

#include <QFileInfo>

namespace quenrow {

AudioCaptureError AudioCaptureError::selectedMicrophoneUnavailable(const QString &deviceUid)
{
    AudioCaptureError error(Kind::selectedMicrophoneUnavailable);
    error.m_deviceUid = deviceUid;
    return error;
}

AudioCaptureError AudioCaptureError::systemAudioStreamFailed(CaptureErrorSnapshot underlying)
{
    AudioCaptureError error(Kind::systemAudioStreamFailed);
    error.m_underlying = std::move(underlying);
    return error;
}

AudioCaptureError AudioCaptureError::micEngineFailed(CaptureErrorSnapshot underlying)
{
    AudioCaptureError error(Kind::micEngineFailed);
    error.m_underlying = std::move(underlying);
    return error;
}

// Goes through the snapshot overload first, so description() finds its text in the same place as
// for a plain engine failure, and then keeps the route error itself for callers that need more
// than its snapshot.
AudioCaptureError AudioCaptureError::micEngineFailed(const MicRouteError &underlying)
{
    AudioCaptureError error = micEngineFailed(underlying.snapshot());
    error.m_micRouteError = underlying;
    return error;
}

AudioCaptureError AudioCaptureError::fileWriteFailed(const QString &filePath,
                                                     CaptureErrorSnapshot underlying)
{
    AudioCaptureError error(Kind::fileWriteFailed);
    error.m_filePath = filePath;
    error.m_underlying = std::move(underlying);
    return error;
}

QString AudioCaptureError::description() const
{
    // There is no default branch, so a compiler that warns about unhandled enumerators can point
    // at a new kind without a text.
    switch (m_kind) {
    case Kind::selectedMicrophoneUnavailable:
        return QStringLiteral("The selected microphone is not available (%1). Reconnect it or "
                              "choose another microphone in Quenrow Settings.")
            .arg(m_deviceUid);
    case Kind::systemAudioStreamFailed:
        return QStringLiteral("System audio capture failed: ") + m_underlying.errorDescription();
    case Kind::micEngineFailed:
        return QStringLiteral("Microphone capture failed: ") + m_underlying.errorDescription();
    case Kind::fileWriteFailed:
        // A track at /some/folder/mic.wav gives "Could not write mic.wav: " followed by the
        // underlying description.
        return QStringLiteral("Could not write %1: ").arg(QFileInfo(m_filePath).fileName())
            + m_underlying.errorDescription();
    case Kind::alreadyRecording:
        return QStringLiteral("A recording is already in progress.");
    case Kind::notRecording:
        return QStringLiteral("No recording is in progress.");
    case Kind::screenCapturePermissionDenied:
        return QStringLiteral(
            "Screen Recording permission is required to capture the meeting's audio.");
    case Kind::screenCapturePermissionRequiresRelaunch:
        return QStringLiteral(
            "Screen Recording access was granted. Quit and reopen Quenrow before recording.");
    case Kind::microphonePermissionDenied:
        return QStringLiteral("Microphone permission is required to capture your voice.");
    case Kind::noAudioContentAvailable:
        return QStringLiteral("The system reported no shareable audio content.");
    }
    // Reached only when m_kind holds none of the listed values.
    return {};
}

// True for a refusal and for access that needs a relaunch, but not for a refused microphone.
bool AudioCaptureError::isScreenCapturePermissionError() const
{
    return m_kind == Kind::screenCapturePermissionDenied
        || m_kind == Kind::screenCapturePermissionRequiresRelaunch;
}

} // namespace quenrow
