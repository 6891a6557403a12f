/*
 * Judges from a list of displays whether the one a stream is anchored to has been lost. The pure
 * functions filter such a list or condense it into a snapshot, on which confirmsLoss decides. The
 * queries for the current state answer absent because there is no list to read, and callers must
 * take that as no verdict.
 */
#include "capture/SystemAudioDisplayTopology.h"

#include <algorithm>

namespace quenrow {

bool SystemAudioAnchorTopologySnapshot::confirmsLoss(bool anchorIsBuiltin) const
{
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
    // Left over is an anchor that is online and awake but not active: lost, as another display
    // works.
    return true;
}

namespace SystemAudioDisplayTopology {

std::optional<QList<SystemAudioDisplayTopologyEntry>> currentOnlineEntries()
{
    return std::nullopt;
}

QSet<quint32> captureReadyDisplayIDs(const QList<SystemAudioDisplayTopologyEntry> &entries)
{
    QSet<quint32> ready;
    for (const SystemAudioDisplayTopologyEntry &entry : entries) {
        if (entry.isActive && !entry.isAsleep)
            ready.insert(entry.id);
    }
    return ready;
}

std::optional<QSet<quint32>> currentCaptureReadyDisplayIDs()
{
    const auto entries = currentOnlineEntries();
    // Passed on as absent, because an empty set would claim that the list was read and no display
    // is ready.
    if (!entries)
        return std::nullopt;
    return captureReadyDisplayIDs(*entries);
}

std::optional<SystemAudioAnchorTopologySnapshot>
anchorSnapshot(const QList<SystemAudioDisplayTopologyEntry> &entries, quint32 anchorDisplayID,
               bool anchorIsDirectlyOnline)
{
    const auto anchor =
        std::find_if(entries.cbegin(), entries.cend(),
                     [anchorDisplayID](const auto &entry) { return entry.id == anchorDisplayID; });
    const bool listed = anchor != entries.cend();
    // With entries 1 and 2, an anchor 3 said to be online gives no snapshot.
    if (listed != anchorIsDirectlyOnline)
        return std::nullopt;
    SystemAudioAnchorTopologySnapshot snapshot;
    snapshot.anchorIsOnline = anchorIsDirectlyOnline;
    // Testing `listed` first keeps the end iterator from being dereferenced.
    snapshot.anchorIsActive = listed && anchor->isActive;
    snapshot.anchorIsAsleep = listed && anchor->isAsleep;
    snapshot.hasOtherActiveAwakeDisplay =
        std::any_of(entries.cbegin(), entries.cend(), [anchorDisplayID](const auto &entry) {
            return entry.id != anchorDisplayID && entry.isActive && !entry.isAsleep;
        });
    return snapshot;
}

std::optional<SystemAudioAnchorTopologySnapshot> currentAnchorSnapshot(quint32 anchorDisplayID)
{
    Q_UNUSED(anchorDisplayID);
    // Without a display list there is nothing to ask about the anchor either.
    return std::nullopt;
}

} // namespace SystemAudioDisplayTopology

} // namespace quenrow
