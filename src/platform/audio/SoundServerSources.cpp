/*
 * Finds a source by scanning the list: the first match wins, nullptr means none, and the pointer
 * holds until `sources` changes or goes away.
 */
#include "platform/audio/SoundServerSources.h"

namespace quenrow {

const SoundServerSource *SoundServerSources::find(const QString &name) const
{
    for (const SoundServerSource &source : sources) {
        if (source.name == name)
            return &source;
    }
    return nullptr;
}

const SoundServerSource *SoundServerSources::find(quint32 index) const
{
    for (const SoundServerSource &source : sources) {
        if (source.index == index)
            return &source;
    }
    return nullptr;
}

} // namespace quenrow
