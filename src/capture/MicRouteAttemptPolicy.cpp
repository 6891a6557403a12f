/*
 * Lists the bindings to try in order and turns the attempt that succeeded into the route to
 * report.
 */
#include "capture/MicRouteAttemptPolicy.h"

namespace quenrow {

QList<MicRouteAttempt> MicRouteAttemptPolicy::attempts(const std::optional<QString> &pinnedUid)
{
    if (!pinnedUid)
        return {MicRouteAttempt::automatic()};
    return {MicRouteAttempt::pinned(*pinnedUid), MicRouteAttempt::fallback(*pinnedUid)};
}

MicBoundRoute MicRouteAttemptPolicy::committedRoute(const MicRouteAttempt &attempt,
                                                    const std::optional<QString> &actualUid)
{
    switch (attempt.kind) {
    case MicRouteAttempt::Kind::pinned:
        // A pinned route is named by the requested UID and ignores actualUid; the other two kinds
        // pass actualUid on, which may be empty.
        return MicBoundRoute::pinned(attempt.uid);
    case MicRouteAttempt::Kind::fallback:
        return MicBoundRoute::fallback(attempt.uid, actualUid);
    case MicRouteAttempt::Kind::automatic:
        break;
    }
    return MicBoundRoute::automatic(actualUid);
}

} // namespace quenrow
