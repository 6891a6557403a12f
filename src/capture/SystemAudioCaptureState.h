#pragma once

#include <QMetaType>

namespace quenrow {

// The health of the system-audio track, as the recording coordinator polls it.
// Capture itself sets only healthy, recovering and degraded.
enum class SystemAudioCaptureState {
    starting,
    healthy,
    // The stream failed and a replacement is being built.
    recovering,
    // No stream writes the track any more, or its file writer failed for good.
    degraded,
};

} // namespace quenrow

Q_DECLARE_METATYPE(quenrow::SystemAudioCaptureState)
