#pragma once

#include "platform/sound/SoundBackend.h"

#include <memory>

namespace quenrow {

// Alert sounds through Qt Multimedia and the sound server, from the sound module
// (Qt Multimedia loads with it, not with the app). Built-in tones are
// uncompressed and play as low-latency sound effects; imported files of any
// supported format go through the media player, which reads the file each time
// it is played. Without a sound server or output device, playing does nothing;
// without the module, nothing loads.
class QtSoundBackend : public SoundBackend
{
public:
    // Create before any other Qt Multimedia object: it picks the media backend.
    QtSoundBackend();
    // Picks the media backend, as the constructor does; the app calls it first
    // thing, while setting the environment races no other thread.
    static void chooseMediaBackend();
    ~QtSoundBackend() override;

    std::unique_ptr<Sound> load(const QUrl &source) override;

private:
    std::unique_ptr<SoundBackend> m_module;
};

} // namespace quenrow
