#pragma once

#include <QMetaType>

namespace quenrow {

// The health of the microphone track, as the recording coordinator polls it.
enum class MicrophoneCaptureState {
    // The committed route is the pinned microphone or, with none pinned, the default input.
    healthy,
    // A recovery was admitted and has neither committed a replacement nor given up.
    recovering,
    // The pinned microphone failed to bind and the default input stands in; the
    // pinned choice itself is kept.
    fallback,
    // No microphone engine runs: recovery ran out of attempts, or the track's
    // file writer failed for good.
    degraded,
};

} // namespace quenrow

Q_DECLARE_METATYPE(quenrow::MicrophoneCaptureState)
