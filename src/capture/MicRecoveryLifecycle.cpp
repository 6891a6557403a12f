/*
 * Decides whether a failure notice, a replacement engine or a device change may act on a
 * recording's microphone. A notice counts only if it names the committed engine, and
 * acceptReplacement swaps in new identities, so late notices from the replaced engine stop
 * matching.
 */
#include "capture/MicRecoveryLifecycle.h"

#include "capture/MicRouteReclaimPolicy.h"

#include <utility>

namespace quenrow {

MicRecoveryLifecycle::MicRecoveryLifecycle(const QUuid &sessionID, Identity writerIdentity,
                                           Identity engineIdentity, Identity observerIdentity)
    : sessionID(sessionID)
    , writerIdentity(writerIdentity)
    , engineIdentity(engineIdentity)
    , observerIdentity(observerIdentity)
{ }

bool MicRecoveryLifecycle::shouldRecover(const QUuid &sessionID,
                                         Identity notifiedEngineIdentity) const
{
    return sessionID == this->sessionID && notifiedEngineIdentity == engineIdentity
        && (captureState == MicrophoneCaptureState::healthy
            || captureState == MicrophoneCaptureState::fallback);
}

bool MicRecoveryLifecycle::acceptReplacement(Identity writerIdentity, Identity engineIdentity,
                                             Identity observerIdentity)
{
    // The writer must stay the same while engine and observer must both be new. A refusal returns
    // before any field changes.
    if (writerIdentity != this->writerIdentity || engineIdentity == this->engineIdentity
        || observerIdentity == this->observerIdentity)
        return false;
    this->engineIdentity = engineIdentity;
    this->observerIdentity = observerIdentity;
    captureState = MicrophoneCaptureState::healthy;
    return true;
}

bool MicRecoveryLifecycle::observePinnedAvailability(bool available)
{
    // The flag holds only that something changed, not whether the device came or went; several
    // changes during one recovery merge into one.
    if (captureState == MicrophoneCaptureState::recovering) {
        deferredPinnedReconciliation = true;
        return false;
    }
    return MicRouteReclaimPolicy::shouldAttemptReclaim(captureState, available);
}

bool MicRecoveryLifecycle::takeDeferredPinnedReconciliation()
{
    return std::exchange(deferredPinnedReconciliation, false);
}

} // namespace quenrow
