#pragma once

#include "capture/AudioCaptureError.h"
#include "capture/MicInputFormatPolicy.h"
#include "capture/MicRouteError.h"
#include "platform/audio/SoundServerError.h"

#include <QString>

#include <variant>

namespace quenrow {

// Why one microphone attempt failed: a capture error of its own (the pinned
// device is missing), a failure of the microphone path, an unusable source
// format, or the sound server's own error (it refused us, or the stream did not
// start).
class MicStartError
{
public:
    using Underlying = std::variant<AudioCaptureError, MicRouteError,
                                    MicInputFormatPolicy::ValidationError, SoundServerError>;

    MicStartError(AudioCaptureError error)
        : m_underlying(std::move(error))
    { }
    MicStartError(MicRouteError error)
        : m_underlying(std::move(error))
    { }
    MicStartError(MicInputFormatPolicy::ValidationError error)
        : m_underlying(error)
    { }
    MicStartError(SoundServerError error)
        : m_underlying(std::move(error))
    { }

    const Underlying &underlying() const { return m_underlying; }
    QString description() const;
    // What a start reports: a capture error unchanged, anything else wrapped in
    // AudioCaptureError::micEngineFailed.
    AudioCaptureError toCaptureError() const;

private:
    Underlying m_underlying;
};

} // namespace quenrow
