#pragma once

#include "capture/CaptureErrorSnapshot.h"
#include "capture/MicRouteError.h"

#include <QMetaType>
#include <QString>

#include <optional>

namespace quenrow {

// Every failure of capture as the recording coordinator sees it. Each case has
// a fixed English text that the coordinator shows unchanged.
class AudioCaptureError
{
public:
    enum class Kind {
        selectedMicrophoneUnavailable,
        systemAudioStreamFailed,
        micEngineFailed,
        fileWriteFailed,
        alreadyRecording,
        notRecording,
        screenCapturePermissionDenied,
        screenCapturePermissionRequiresRelaunch,
        microphonePermissionDenied,
        noAudioContentAvailable,
    };

    static AudioCaptureError selectedMicrophoneUnavailable(const QString &deviceUid);
    static AudioCaptureError systemAudioStreamFailed(CaptureErrorSnapshot underlying);
    static AudioCaptureError micEngineFailed(CaptureErrorSnapshot underlying);
    static AudioCaptureError micEngineFailed(const MicRouteError &underlying);
    // `filePath` is the track file; only its name is shown.
    static AudioCaptureError fileWriteFailed(const QString &filePath,
                                             CaptureErrorSnapshot underlying);
    static AudioCaptureError alreadyRecording()
    {
        return AudioCaptureError(Kind::alreadyRecording);
    }
    static AudioCaptureError notRecording() { return AudioCaptureError(Kind::notRecording); }
    static AudioCaptureError screenCapturePermissionDenied()
    {
        return AudioCaptureError(Kind::screenCapturePermissionDenied);
    }
    static AudioCaptureError screenCapturePermissionRequiresRelaunch()
    {
        return AudioCaptureError(Kind::screenCapturePermissionRequiresRelaunch);
    }
    static AudioCaptureError microphonePermissionDenied()
    {
        return AudioCaptureError(Kind::microphonePermissionDenied);
    }
    static AudioCaptureError noAudioContentAvailable()
    {
        return AudioCaptureError(Kind::noAudioContentAvailable);
    }

    Kind kind() const { return m_kind; }
    const QString &deviceUid() const { return m_deviceUid; }
    const QString &filePath() const { return m_filePath; }
    const CaptureErrorSnapshot &underlying() const { return m_underlying; }
    // The microphone path's own error when micEngineFailed wraps one.
    const std::optional<MicRouteError> &underlyingMicRouteError() const { return m_micRouteError; }

    QString description() const;
    // Which settings page a start-failure alert offers depends on it.
    bool isScreenCapturePermissionError() const;

private:
    explicit AudioCaptureError(Kind kind)
        : m_kind(kind)
    { }

    Kind m_kind;
    QString m_deviceUid;
    QString m_filePath;
    CaptureErrorSnapshot m_underlying;
    std::optional<MicRouteError> m_micRouteError;
};

} // namespace quenrow

Q_DECLARE_METATYPE(quenrow::AudioCaptureError)
