/*
 * Decides from the capture state, and for a reclaim also from the pinned device's presence,
 * whether to try restoring the microphone.
 */
#include "capture/MicRouteReclaimPolicy.h"

namespace quenrow {

bool MicRouteReclaimPolicy::shouldAttemptAutomaticRecovery(MicrophoneCaptureState captureState)
{
    return captureState == MicrophoneCaptureState::degraded;
}

bool MicRouteReclaimPolicy::shouldAttemptReclaim(MicrophoneCaptureState captureState,
                                                 bool pinnedDeviceIsAvailable)
{
    switch (captureState) {
    case MicrophoneCaptureState::healthy:
        return !pinnedDeviceIsAvailable;
    case MicrophoneCaptureState::fallback:
        return pinnedDeviceIsAvailable;
    case MicrophoneCaptureState::degraded:
        return true;
    case MicrophoneCaptureState::recovering:
        // Goes to the false below: a recovery already under way is left to finish.
        break;
    }
    return false;
}

} // namespace quenrow
