/*
 * Compares a pinned microphone with what its stream reported; an empty actual number or UID counts
 * as a mismatch.
 */
#include "capture/MicDeviceIdentityPolicy.h"

namespace quenrow::MicDeviceIdentityPolicy {

bool matchesRequestedDevice(quint32 requestedID, const QString &requestedUID,
                            std::optional<quint32> actualID,
                            const std::optional<QString> &actualUID)
{
    return actualID == requestedID && actualUID && *actualUID == requestedUID;
}

} // namespace quenrow::MicDeviceIdentityPolicy
