#pragma once

#include <QMetaType>
#include <QString>

namespace quenrow {

// One way to bind the microphone.
struct MicRouteAttempt
{
    enum class Kind {
        // Exactly the input device with `uid`.
        pinned,
        // The system default input, standing in for the pinned `uid`.
        fallback,
        // The system default input; nothing is pinned.
        automatic,
    };

    Kind kind = Kind::automatic;
    QString uid;

    static MicRouteAttempt pinned(const QString &uid) { return {Kind::pinned, uid}; }
    static MicRouteAttempt fallback(const QString &requestedUid)
    {
        return {Kind::fallback, requestedUid};
    }
    static MicRouteAttempt automatic() { return {Kind::automatic, {}}; }

    bool requiresPinnedBinding() const { return kind == Kind::pinned; }
    // The UID the attempt names; empty for an automatic one.
    QString requestedUid() const { return uid; }

    bool operator==(const MicRouteAttempt &) const = default;
};

} // namespace quenrow

Q_DECLARE_METATYPE(quenrow::MicRouteAttempt)
