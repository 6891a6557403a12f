#pragma once

#include <QMetaType>
#include <QString>

#include <optional>

namespace quenrow {

// The route a committed microphone setup actually runs on.
struct MicBoundRoute
{
    enum class Kind { automatic, pinned, fallback };

    Kind kind = Kind::automatic;
    // The pinned UID (pinned), or the pinned UID whose binding failed (fallback).
    QString requestedUid;
    // The default device bound in its place (automatic, fallback), when known.
    std::optional<QString> actualUid;

    static MicBoundRoute automatic(std::optional<QString> actualUid)
    {
        return {Kind::automatic, {}, std::move(actualUid)};
    }
    static MicBoundRoute pinned(const QString &uid) { return {Kind::pinned, uid, std::nullopt}; }
    static MicBoundRoute fallback(const QString &requestedUid, std::optional<QString> actualUid)
    {
        return {Kind::fallback, requestedUid, std::move(actualUid)};
    }

    bool operator==(const MicBoundRoute &) const = default;
};

} // namespace quenrow

Q_DECLARE_METATYPE(quenrow::MicBoundRoute)
