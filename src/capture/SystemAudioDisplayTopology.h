#pragma once

#include <QList>
#include <QMetaType>
#include <QSet>
#include <QtGlobal>

#include <optional>

namespace quenrow {

// One display as the display list reports it.
struct SystemAudioDisplayTopologyEntry
{
    quint32 id = 0;
    bool isBuiltin = false;
    bool isActive = false;
    bool isAsleep = false;

    bool operator==(const SystemAudioDisplayTopologyEntry &) const = default;
};

// The state of a stream's anchor and of the other displays, at one moment.
struct SystemAudioAnchorTopologySnapshot
{
    bool anchorIsOnline = false;
    bool anchorIsActive = false;
    bool anchorIsAsleep = false;
    bool hasOtherActiveAwakeDisplay = false;

    // Whether the anchor is gone for good, given that audio has been silent for
    // long: never while no other display could have taken over.
    bool confirmsLoss(bool anchorIsBuiltin) const;

    bool operator==(const SystemAudioAnchorTopologySnapshot &) const = default;
};

// Queries about the displays a system-audio stream may be bound to. Callable
// from any thread. A sound server binds its streams to outputs, not displays:
// the display list cannot be read here, so every current query answers absent
// and the silence watchdog never judges. The pure parts stay for the day a
// display list exists.
namespace SystemAudioDisplayTopology {

// One entry per online display, or absent when the list cannot be read.
std::optional<QList<SystemAudioDisplayTopologyEntry>> currentOnlineEntries();
// The displays that are active and not asleep.
QSet<quint32> captureReadyDisplayIDs(const QList<SystemAudioDisplayTopologyEntry> &entries);
std::optional<QSet<quint32>> currentCaptureReadyDisplayIDs();
// Absent when the entries and the direct question disagree about the anchor
// being online: no judgement can rest on that.
std::optional<SystemAudioAnchorTopologySnapshot>
anchorSnapshot(const QList<SystemAudioDisplayTopologyEntry> &entries, quint32 anchorDisplayID,
               bool anchorIsDirectlyOnline);
std::optional<SystemAudioAnchorTopologySnapshot> currentAnchorSnapshot(quint32 anchorDisplayID);

} // namespace SystemAudioDisplayTopology

} // namespace quenrow

Q_DECLARE_METATYPE(quenrow::SystemAudioDisplayTopologyEntry)
Q_DECLARE_METATYPE(quenrow::SystemAudioAnchorTopologySnapshot)
