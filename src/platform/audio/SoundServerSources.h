#pragma once

#include "platform/audio/SoundServerSource.h"

#include <QList>
#include <QString>

namespace quenrow {

// The server's sources in its own order, with its default source's name.
struct SoundServerSources
{
    QString defaultSourceName;
    // As the server names itself: "pulseaudio", or "PulseAudio (on PipeWire 0.3.65)".
    QString serverName;
    QList<SoundServerSource> sources;

    const SoundServerSource *find(const QString &name) const;
    const SoundServerSource *find(quint32 index) const;
};

} // namespace quenrow
