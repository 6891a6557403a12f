/*
 * Works out from a list of display states which screens are ready for capture and whether the
 * anchor display is lost. anchorSnapshot condenses the list into four flags, and confirmsLoss
 * weighs them in a fixed order. The functions that ask for the current state answer nullopt, which
 * means unknown, not that no display exists.
 */
#include "audio/SCKDisplayTopology.h"

#include <algorithm>

namespace quenrow {

bool SCKAnchorTopologySnapshot::confirmsLoss(bool anchorIsBuiltin) const
{
    // Checked first, so even an offline anchor is no confirmed loss while no other display is
    // usable.
    if (!hasOtherActiveAwakeDisplay)
        return false;
    if (!anchorIsOnline)
        return true;
    if (anchorIsActive && !anchorIsAsleep)
        return false;
    // A built-in screen asleep while another display works is a closed lid; an
    // external one asleep may wake with the session still on it.
    if (anchorIsAsleep)
        return anchorIsBuiltin;
    // Only an anchor that is online and awake but inactive gets here.
    return true;
}

namespace SCKDisplayTopology {

std::optional<QList<SCKDisplayTopologyEntry>> currentOnlineEntries()
{
    return std::nullopt;
}

QSet<quint32> captureReadyDisplayIDs(const QList<SCKDisplayTopologyEntry> &entries)
{
    QSet<quint32> ready;
    for (const SCKDisplayTopologyEntry &entry : entries) {
        if (entry.isActive && !entry.isAsleep)
            ready.insert(entry.id);
    }
    return ready;
}

std::optional<QSet<quint32>> currentCaptureReadyDisplayIDs()
{
    const auto entries = currentOnlineEntries();
    if (!entries)
        return std::nullopt;
    return captureReadyDisplayIDs(*entries);
}

std::optional<SCKAnchorTopologySnapshot>
anchorSnapshot(const QList<SCKDisplayTopologyEntry> &entries, quint32 anchorDisplayID,
               bool anchorIsDirectlyOnline)
{
    const auto anchor =
        std::find_if(entries.cbegin(), entries.cend(),
                     [anchorDisplayID](const auto &entry) { return entry.id == anchorDisplayID; });
    const bool listed = anchor != entries.cend();
    // The list and the direct query must agree, or no verdict can be built on them.
    if (listed != anchorIsDirectlyOnline)
        return std::nullopt;
    SCKAnchorTopologySnapshot snapshot;
    snapshot.anchorIsOnline = anchorIsDirectlyOnline;
    // The listed test keeps the end iterator from being dereferenced; an unlisted anchor counts as
    // neither active nor asleep.
    snapshot.anchorIsActive = listed && anchor->isActive;
    snapshot.anchorIsAsleep = listed && anchor->isAsleep;
    snapshot.hasOtherActiveAwakeDisplay =
        std::any_of(entries.cbegin(), entries.cend(), [anchorDisplayID](const auto &entry) {
            return entry.id != anchorDisplayID && entry.isActive && !entry.isAsleep;
        });
    return snapshot;
}

std::optional<SCKAnchorTopologySnapshot> currentAnchorSnapshot(quint32 anchorDisplayID)
{
    Q_UNUSED(anchorDisplayID);
    // Without a display list there is nothing to ask about the anchor either.
    return std::nullopt;
}

} // namespace SCKDisplayTopology

} // namespace quenrow
