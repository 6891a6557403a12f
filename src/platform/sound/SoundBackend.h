#pragma once

#include <QUrl>

#include <functional>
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
        // A sound counts as loaded only once it has been decoded: a file that
        // exists but holds no sound the backend can read fails, at load or
        // when played.
        enum class State { loading, loaded, failed };

        virtual ~Sound() = default;
        virtual void play() = 0;
        virtual void stop() = 0;

        State state() const { return m_state; }
        // Called once, on the main thread and never from inside play(), when
        // the sound turns out unreadable. The sound may be kept or dropped then,
        // but is not destroyed from inside the call.
        std::function<void()> onFailed;

    protected:
        void setLoaded()
        {
            if (m_state == State::loading)
                m_state = State::loaded;
        }
        void setFailed()
        {
            if (m_state == State::failed)
                return;
            m_state = State::failed;
            if (onFailed)
                onFailed();
        }

    private:
        State m_state = State::loading;
    };

    virtual ~SoundBackend() = default;

    // A local file (read when played) or a resource (qrc:) URL. Null when the
    // backend cannot play that source at all.
    virtual std::unique_ptr<Sound> load(const QUrl &source) = 0;
};

} // namespace quenrow

// The sound module's entry point: a new backend, owned by the caller.
extern "C" {
using QuenrowCreateSoundBackend = quenrow::SoundBackend *();
}
