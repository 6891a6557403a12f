#pragma once

#include "capture/MicrophoneCaptureState.h"

namespace quenrow {

// When a change in the device list should bring the microphone back to its route.
namespace MicRouteReclaimPolicy {

bool shouldAttemptAutomaticRecovery(MicrophoneCaptureState captureState);
// Healthy on the pinned device: only when it went missing. On the fallback:
// only when the pinned device is back. Degraded: always. Recovering: never.
bool shouldAttemptReclaim(MicrophoneCaptureState captureState, bool pinnedDeviceIsAvailable);

} // namespace MicRouteReclaimPolicy

} // namespace quenrow
