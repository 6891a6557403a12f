#pragma once

#include <QMetaType>
#include <QtGlobal>

namespace quenrow {

// Whether the scheduler's calendar data is current.
struct SyncHealth
{
    enum class State {
        staleData, // no refresh has completed for `hours` whole hours, 12 or more
        healthy,
        accessDenied, // no calendar readable; left only when one appears
    };

    State state = State::healthy;
    qint64 hours = 0; // only for staleData

    static SyncHealth staleData(qint64 hours) { return {State::staleData, hours}; }
    static SyncHealth healthy() { return {State::healthy, 0}; }
    static SyncHealth accessDenied() { return {State::accessDenied, 0}; }

    bool operator==(const SyncHealth &) const = default;
};

} // namespace quenrow

Q_DECLARE_METATYPE(quenrow::SyncHealth)
