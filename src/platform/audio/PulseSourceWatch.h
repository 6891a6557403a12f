#pragma once

#include "base/Clock.h"
#include "base/Result.h"
#include "base/SerialQueue.h"
#include "platform/audio/SoundServerError.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

namespace quenrow {

class PulseConnection;

// Tells when the recording devices may have changed: a source added or
// removed, or a change of the server's settings such as its default source. It
// keeps a connection of its own subscribed to those events and calls `changed`
// on a serial queue of its own, once for each batch of events that arrive
// before the call. When its connection fails (the server went away), it tries
// to connect again every 0.5 s on the given clock and reports one change once
// it is back, since anything may have changed meanwhile.
class PulseSourceWatch
{
public:
    static constexpr std::chrono::milliseconds reconnectInterval {500};

    // Connects and subscribes, at most 2 s. `queueLabel` names the queue
    // `changed` runs on.
    static Result<std::shared_ptr<PulseSourceWatch>, SoundServerError>
    start(const QString &queueLabel, std::function<void()> changed, Clock &clock = Clock::system());

    ~PulseSourceWatch();
    PulseSourceWatch(const PulseSourceWatch &) = delete;
    PulseSourceWatch &operator=(const PulseSourceWatch &) = delete;

    // Ends the watch: once it returns, `changed` runs no more. Not on the
    // watch's queue; a second call does nothing.
    void stop();

    const QString &queueLabel() const { return m_queue.label(); }

private:
    struct Link;

    PulseSourceWatch(const QString &queueLabel, std::function<void()> changed, Clock &clock);

    // A subscribed connection, or why there is none.
    Result<std::unique_ptr<Link>, SoundServerError> connect();
    // Loop thread.
    void onEvent(int type);
    void onConnectionFailed();
    // Queue.
    void deliver();
    void reconnect();
    void scheduleReconnect();

    std::weak_ptr<PulseSourceWatch> m_self;
    std::function<void()> m_changed;
    Clock &m_clock;
    SerialQueue m_queue;

    std::mutex m_mutex;
    std::unique_ptr<Link> m_link;
    bool m_stopped = false;
    bool m_deliveryPending = false;
    bool m_reconnectPending = false;
};

} // namespace quenrow
