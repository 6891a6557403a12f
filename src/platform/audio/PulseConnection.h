#pragma once

#include "base/Result.h"
#include "platform/audio/SoundServerError.h"
#include "platform/audio/SoundServerSource.h"
#include "platform/audio/SoundServerSources.h"

#include <QDeadlineTimer>

#include <chrono>
#include <functional>
#include <memory>

struct pa_context;
struct pa_operation;
struct pa_threaded_mainloop;

namespace quenrow {

// One connection to the user's sound server (PulseAudio, or PipeWire through its
// PulseAudio server): a client-library event loop on a thread of its own and one
// client context. The app never starts a sound server: with none running, open()
// fails. Opened and closed only by explicit calls, never by the destructor, since
// the last owner may let go on the loop's own thread, where closing would
// deadlock. Blocking calls must not run on the loop thread.
class PulseConnection
{
public:
    static constexpr std::chrono::milliseconds queryTimeout {2000};

    // Connects and waits until the server accepts us, at most `timeout`.
    static Result<std::unique_ptr<PulseConnection>, SoundServerError>
    open(std::chrono::milliseconds timeout);
    // The sources on a fresh connection, closed again before returning; the whole
    // question is bounded by `timeout`.
    static Result<SoundServerSources, SoundServerError>
    querySources(std::chrono::milliseconds timeout = queryTimeout);

    ~PulseConnection();
    PulseConnection(const PulseConnection &) = delete;
    PulseConnection &operator=(const PulseConnection &) = delete;

    // Disconnects and stops the loop thread. Closes streams first. Not on the
    // loop thread; a second call does nothing.
    void close();
    bool isClosed() const { return m_loop == nullptr; }
    bool isLoopThread() const;

    Result<SoundServerSources, SoundServerError> sources(std::chrono::milliseconds timeout);
    Result<SoundServerSource, SoundServerError> source(quint32 index,
                                                       std::chrono::milliseconds timeout);

private:
    friend class PulseRecordStream;
    friend class PulseOutputMonitorStream;
    friend class PulseSourceWatch;

    PulseConnection() = default;
    // Holds the loop's lock, which every callback of the loop thread runs under.
    // On the loop thread itself the lock is held already and taken no further.
    class Locker
    {
    public:
        explicit Locker(PulseConnection &connection);
        ~Locker();
        Locker(const Locker &) = delete;
        Locker &operator=(const Locker &) = delete;

    private:
        pa_threaded_mainloop *m_loop;
    };

    // With the lock held: sleeps until `done` answers true, the context stops
    // being usable or the deadline passes; answers `done()` at the end.
    bool waitLocked(const std::function<bool()> &done, const QDeadlineTimer &deadline);
    // With the lock held: the context's error, or a time-out when it still works.
    SoundServerError failureLocked(const QDeadlineTimer &deadline) const;
    // Wakes every waiter; safe from the loop thread.
    void signal();
    // Ends an operation we no longer wait for, so that its callback, which may
    // point into a waiter's stack or a closed stream, never runs.
    static void release(pa_operation *operation);

    pa_threaded_mainloop *m_loop = nullptr;
    pa_context *m_context = nullptr;
};

} // namespace quenrow
