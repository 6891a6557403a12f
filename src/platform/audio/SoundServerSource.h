#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

namespace quenrow {

// One recording device of the sound server, as the server describes it.
struct SoundServerSource
{
    // Changes when the device is plugged in again or the server restarts.
    quint32 index = 0;
    // Stable across reconnections: what settings store.
    QString name;
    // Human-readable, shown to the user.
    QString description;
    quint32 sampleRate = 0;
    int channels = 0;
    // Set when the source records what a sink plays (its "monitor").
    std::optional<quint32> monitorOfSink;

    bool isMonitor() const { return monitorOfSink.has_value(); }
    bool operator==(const SoundServerSource &) const = default;
};

} // namespace quenrow
