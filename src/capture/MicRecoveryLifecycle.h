#pragma once

#include "capture/MicrophoneCaptureState.h"

#include <QUuid>

namespace quenrow {

// The microphone recovery bookkeeping of one recording, a plain value used on the
// main thread only. Identities tell live objects from replaced ones; they are
// compared, never dereferenced.
struct MicRecoveryLifecycle
{
    using Identity = const void *;

    QUuid sessionID;
    Identity writerIdentity = nullptr;
    Identity engineIdentity = nullptr;
    Identity observerIdentity = nullptr;
    MicrophoneCaptureState captureState = MicrophoneCaptureState::healthy;
    bool deferredPinnedReconciliation = false;

    MicRecoveryLifecycle(const QUuid &sessionID, Identity writerIdentity, Identity engineIdentity,
                         Identity observerIdentity);

    // Whether a failure reported by `notifiedEngineIdentity` of recording
    // `sessionID` should start a recovery.
    bool shouldRecover(const QUuid &sessionID, Identity notifiedEngineIdentity) const;

    void markRecovering() { captureState = MicrophoneCaptureState::recovering; }
    void markFallback() { captureState = MicrophoneCaptureState::fallback; }
    void markDegraded() { captureState = MicrophoneCaptureState::degraded; }

    // Takes a replacement engine for the same track file; refuses one that
    // reuses the committed engine or observer, or writes another file.
    bool acceptReplacement(Identity writerIdentity, Identity engineIdentity,
                           Identity observerIdentity);

    // A change in the pinned device's availability: while recovering it is kept
    // for later and answers false; otherwise answers whether to reclaim.
    bool observePinnedAvailability(bool available);
    bool takeDeferredPinnedReconciliation();

    bool operator==(const MicRecoveryLifecycle &) const = default;
};

} // namespace quenrow
