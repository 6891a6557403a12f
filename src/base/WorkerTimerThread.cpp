/*
 * Keeps timers as numbered slots in a map under one mutex, with a thread that sleeps until the
 * earliest due slot and runs its callback with the mutex released. An id comes from add() and can
 * be started and stopped until remove(); a deadline gets a slot that is erased as it fires. Arming
 * a slot wakes the thread so that it searches for the earliest one again. m_running holds the id
 * of the callback in progress, which stop() and remove() wait for.
 */
#include "base/WorkerTimerThread.h"

#include <algorithm>
#include <pthread.h>

namespace quenrow {

using SteadyClock = std::chrono::steady_clock;

namespace {

// Keeps `now + interval` far from overflowing; nothing here waits for a year.
WorkerTimerThread::Duration bounded(WorkerTimerThread::Duration interval)
{
    constexpr WorkerTimerThread::Duration year = std::chrono::hours(24 * 366);
    return std::clamp(interval, WorkerTimerThread::Duration::zero(), year);
}

} // namespace

WorkerTimerThread &WorkerTimerThread::instance()
{
    static WorkerTimerThread thread;
    return thread;
}

WorkerTimerThread::WorkerTimerThread() = default;

WorkerTimerThread::~WorkerTimerThread()
{
    {
        const std::lock_guard lock(m_mutex);
        // Once this is set, run() leaves its loop before looking for another slot: a callback in
        // progress finishes, but pending ones never fire.
        m_quit = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

// Call with m_mutex held, so that two callers cannot both start the thread. It starts with the
// first armed slot, not with the first add().
void WorkerTimerThread::ensureRunning()
{
    if (m_thread.joinable())
        return;
    m_thread = std::thread([this] { run(); });
    pthread_setname_np(m_thread.native_handle(), "quenrow-timers");
}

WorkerTimerThread::Id WorkerTimerThread::add()
{
    const std::lock_guard lock(m_mutex);
    const Id id = m_nextId++;
    m_slots.emplace(id, Slot());
    return id;
}

void WorkerTimerThread::start(Id id, Duration interval, bool repeating,
                              std::function<void()> callback)
{
    {
        const std::lock_guard lock(m_mutex);
        const auto slot = m_slots.find(id);
        if (slot == m_slots.end())
            return;
        interval = bounded(interval);
        slot->second.callback = std::move(callback);
        slot->second.interval = interval;
        slot->second.repeating = repeating;
        slot->second.due = SteadyClock::now() + interval;
        slot->second.active = true;
        ensureRunning();
    }
    m_wake.notify_all();
}

void WorkerTimerThread::waitUntilNotRunning(std::unique_lock<std::mutex> &lock, Id id)
{
    // On the worker thread the wait would never end, as run() clears m_running only after the
    // callback has returned. Ids start at 1, so 0 can stand for no callback running.
    if (std::this_thread::get_id() == m_thread.get_id())
        return;
    m_idle.wait(lock, [&] { return m_running != id; });
}

void WorkerTimerThread::stop(Id id)
{
    std::unique_lock lock(m_mutex);
    const auto slot = m_slots.find(id);
    if (slot != m_slots.end())
        slot->second.active = false;
    waitUntilNotRunning(lock, id);
}

void WorkerTimerThread::remove(Id id)
{
    std::unique_lock lock(m_mutex);
    waitUntilNotRunning(lock, id);
    // The callback may own what destroys this timer; let it go outside the lock.
    std::function<void()> callback;
    // Looked up only after the wait, which releases the mutex and lets the map change meanwhile.
    if (const auto slot = m_slots.find(id); slot != m_slots.end()) {
        callback = std::move(slot->second.callback);
        m_slots.erase(slot);
    }
    // Locals are destroyed in reverse order, so without this unlock the callback would be
    // destroyed while the mutex is still held.
    lock.unlock();
}

bool WorkerTimerThread::isActive(Id id) const
{
    const std::lock_guard lock(m_mutex);
    const auto slot = m_slots.find(id);
    return slot != m_slots.end() && slot->second.active;
}

void WorkerTimerThread::scheduleDeadline(Duration interval, std::function<void()> callback)
{
    {
        const std::lock_guard lock(m_mutex);
        const Id id = m_nextId++;
        Slot slot;
        slot.callback = std::move(callback);
        slot.due = SteadyClock::now() + bounded(interval);
        slot.active = true;
        slot.removeAfterFiring = true;
        m_slots.emplace(id, std::move(slot));
        ensureRunning();
    }
    m_wake.notify_all();
}

void WorkerTimerThread::run()
{
    std::unique_lock lock(m_mutex);
    while (!m_quit) {
        auto next = m_slots.end();
        for (auto slot = m_slots.begin(); slot != m_slots.end(); ++slot) {
            if (slot->second.active
                && (next == m_slots.end() || slot->second.due < next->second.due))
                next = slot;
        }
        if (next == m_slots.end()) {
            // A wake-up without cause does no harm here or in the timed wait below: the loop
            // searches the slots afresh each time.
            m_wake.wait(lock);
            continue;
        }
        const auto now = SteadyClock::now();
        if (next->second.due > now) {
            // A copy: the slot may be removed while this thread waits, and the
            // wait reads its deadline again on waking.
            const auto due = next->second.due;
            m_wake.wait_until(lock, due);
            continue;
        }

        // Copied because erasing the slot below invalidates both next and the slot reference.
        const Id id = next->first;
        Slot &slot = next->second;
        std::function<void()> callback;
        if (slot.removeAfterFiring) {
            callback = std::move(slot.callback);
            m_slots.erase(next);
        } else {
            callback = slot.callback;
            if (slot.repeating) {
                // A tick missed while a callback ran late is dropped, not made up.
                slot.due += std::max(slot.interval, Duration(std::chrono::milliseconds(1)));
                // With a 100 ms interval, a tick due at 1000 but handled at 1350 moves to 1100,
                // which is already past, so the next one is due at 1450. Handled at 1040, it stays
                // at 1100 and keeps the rhythm.
                if (slot.due < now)
                    slot.due = now + slot.interval;
            } else {
                slot.active = false;
            }
        }
        m_running = id;
        lock.unlock();
        if (callback)
            callback();
        // Destroyed while the mutex is free, since what the callback captured may call stop() or
        // remove() as it goes, and both lock the mutex.
        callback = nullptr;
        lock.lock();
        m_running = 0;
        m_idle.notify_all();
    }
}

} // namespace quenrow
