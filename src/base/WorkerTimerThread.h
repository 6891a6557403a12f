#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace quenrow {

// One process-wide thread that runs the system clock's worker timers and
// deadlines on the monotonic clock, so that code on threads without an event
// loop can be woken up. Callbacks run one at a time on that thread and should
// be short: they hop to their own queue for real work.
class WorkerTimerThread
{
public:
    using Id = std::uint64_t;
    using Duration = std::chrono::milliseconds;

    static WorkerTimerThread &instance();

    WorkerTimerThread();
    ~WorkerTimerThread();
    WorkerTimerThread(const WorkerTimerThread &) = delete;
    WorkerTimerThread &operator=(const WorkerTimerThread &) = delete;

    Id add();
    // (Re)arms a timer: first firing `interval` from now, then every `interval`
    // when repeating.
    void start(Id id, Duration interval, bool repeating, std::function<void()> callback);
    // After stop() returns the callback no longer runs, unless stop() is called
    // by that callback itself.
    void stop(Id id);
    void remove(Id id);
    bool isActive(Id id) const;
    // A one-shot that cannot be stopped and forgets itself once it has run.
    void scheduleDeadline(Duration interval, std::function<void()> callback);

private:
    struct Slot
    {
        std::function<void()> callback;
        std::chrono::steady_clock::time_point due;
        Duration interval {};
        bool repeating = false;
        bool active = false;
        bool removeAfterFiring = false;
    };

    void run();
    void ensureRunning();
    void waitUntilNotRunning(std::unique_lock<std::mutex> &lock, Id id);

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::map<Id, Slot> m_slots;
    Id m_nextId = 1;
    Id m_running = 0;
    bool m_quit = false;
    std::thread m_thread;
};

} // namespace quenrow
