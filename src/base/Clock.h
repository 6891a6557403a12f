#pragma once

#include <QDateTime>

#include <chrono>
#include <functional>
#include <memory>

namespace quenrow {

// A one-shot or repeating timer made by a Clock. Destroying it cancels it.
class Timer
{
public:
    virtual ~Timer() = default;

    void setCallback(std::function<void()> callback) { m_callback = std::move(callback); }
    void setRepeating(bool repeating) { m_repeating = repeating; }
    bool isRepeating() const { return m_repeating; }
    // How late a firing may come, which lets the system batch wake-ups; a hint
    // that virtual clocks ignore.
    void setLeeway(std::chrono::milliseconds leeway) { m_leeway = leeway; }
    std::chrono::milliseconds leeway() const { return m_leeway; }

    // (Re)arms the timer: the callback runs `interval` from now, and every
    // `interval` after that when repeating. A negative interval counts as zero.
    virtual void start(std::chrono::milliseconds interval) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;

protected:
    std::function<void()> m_callback;
    bool m_repeating = false;
    std::chrono::milliseconds m_leeway {0};
};

// The source of time for everything that schedules. Production code uses
// Clock::system(); tests hand in a ManualClock and drive virtual time.
class Clock
{
public:
    virtual ~Clock() = default;

    // Wall-clock time, in UTC.
    virtual QDateTime now() const = 0;
    // Time since an arbitrary start that only moves forward and, like the system's
    // monotonic clock, does not count time spent suspended. Timers follow it.
    virtual std::chrono::milliseconds uptime() const = 0;
    virtual std::unique_ptr<Timer> createTimer() = 0;
    // A timer on the boot-time clock: unlike the others it keeps counting while the
    // machine is suspended, and one that fell due during a suspension fires on resume.
    // Leeway is ignored. Main thread, like createTimer().
    virtual std::unique_ptr<Timer> createBootTimer() = 0;
    // A timer for threads without an event loop: it may be started, stopped and
    // destroyed from any thread, and its callback runs on a thread of the clock's
    // own (a virtual clock's: the thread that advances it). Stopping or destroying
    // it from another thread waits for a callback that is running. Set the
    // callback before starting it.
    virtual std::unique_ptr<Timer> createWorkerTimer() = 0;
    // Runs `callback` once, `interval` from now, where worker timers run. It cannot
    // be cancelled: what the callback holds stays alive until it has run.
    virtual void scheduleDeadline(std::chrono::milliseconds interval,
                                  std::function<void()> callback) = 0;

    std::unique_ptr<Timer> singleShot(std::chrono::milliseconds interval,
                                      std::function<void()> callback);

    static Clock &system();
};

} // namespace quenrow
