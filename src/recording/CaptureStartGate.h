#pragma once

#include <QUuid>

#include <optional>

namespace quenrow {

// The single-flight guard of recording starts: the start in flight, and whether it
// may still publish its result (arming and disarming withdraw that).
struct CaptureStartGate
{
    std::optional<QUuid> activeToken;
    bool commitWanted = false;

    // A token for a new start, or none while another start is in flight.
    std::optional<QUuid> begin()
    {
        if (activeToken)
            return std::nullopt;
        activeToken = QUuid::createUuid();
        commitWanted = true;
        return activeToken;
    }
    bool shouldCommit(const QUuid &token) const { return activeToken == token && commitWanted; }
    // The start in flight keeps the gate but will not publish its result.
    void cancel() { commitWanted = false; }
    // Releases the gate when `token` holds it.
    void finish(const QUuid &token)
    {
        if (activeToken != token)
            return;
        activeToken.reset();
        commitWanted = false;
    }

    bool operator==(const CaptureStartGate &) const = default;
};

} // namespace quenrow
