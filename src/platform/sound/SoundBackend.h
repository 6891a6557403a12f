#pragma once

#include <QUrl>

#include <memory>

namespace quenrow {

// Plays short sound files through the sound server; stands in for the platform's
// simple sound object. Where no sound server or output device is available,
// sounds load and play silently rather than fail.
class SoundBackend
{
public:
    // One loaded sound. It never loops; play() starts it again from the beginning.
    class Sound
    {
    public:
        virtual ~Sound() = default;
        virtual void play() = 0;
        virtual void stop() = 0;
    };

    virtual ~SoundBackend() = default;

    // A local file (read when played) or a resource (qrc:) URL. Null when the
    // backend cannot play that source at all.
    virtual std::unique_ptr<Sound> load(const QUrl &source) = 0;
};

} // namespace quenrow
