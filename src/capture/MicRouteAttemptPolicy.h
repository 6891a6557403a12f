#pragma once

#include "capture/MicBoundRoute.h"
#include "capture/MicRouteAttempt.h"

#include <QList>

#include <optional>

namespace quenrow {

// Which ways to try binding the microphone, and what a committed one is called.
namespace MicRouteAttemptPolicy {

// The pinned device first, then the default input standing in for it; without
// a pinned device, the default input alone.
QList<MicRouteAttempt> attempts(const std::optional<QString> &pinnedUid);
MicBoundRoute committedRoute(const MicRouteAttempt &attempt,
                             const std::optional<QString> &actualUid);

} // namespace MicRouteAttemptPolicy

} // namespace quenrow
