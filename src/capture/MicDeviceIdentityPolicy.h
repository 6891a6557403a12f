#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

namespace quenrow {

namespace MicDeviceIdentityPolicy {

// A pinned microphone runs where it was asked to only when the stream reports
// the same device number and that device's UID was read and is the same text.
bool matchesRequestedDevice(quint32 requestedID, const QString &requestedUID,
                            std::optional<quint32> actualID,
                            const std::optional<QString> &actualUID);

} // namespace MicDeviceIdentityPolicy

} // namespace quenrow
