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

    bool operator==(const CaptureStartGate &) const = default;
};

} // namespace quenrow
