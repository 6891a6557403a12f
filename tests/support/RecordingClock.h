/*
 * Wraps the system clock so that a test can check which waits the code asked for, while time
 * itself runs as usual. Timers come back inside a RecordedTimer, which appends its interval to the
 * shared Record at each start and then lets the system's timer do the waiting. Deadlines are noted
 * in a list of their own and passed on.
 */
#pragma once

#include "base/Clock.h"

#include <QList>

#include <chrono>
#include <memory>
#include <mutex>

namespace quenrow::test {

// The system's time, noting the interval of every timer of the main thread's
// kind (createTimer()) that is started, and of every deadline. Thread-safe.
class RecordingClock : public Clock
{
public:
    QDateTime now() const override { return Clock::system().now(); }
    std::chrono::milliseconds uptime() const override { return Clock::system().uptime(); }
    std::unique_ptr<Timer> createTimer() override
    {
        return std::make_unique<RecordedTimer>(m_record, Clock::system().createTimer());
    }
    std::unique_ptr<Timer> createBootTimer() override
    {
        // Boot timers write to the same list as those of createTimer(); startedIntervals() does
        // not tell them apart.
        return std::make_unique<RecordedTimer>(m_record, Clock::system().createBootTimer());
    }
    std::unique_ptr<Timer> createWorkerTimer() override
    {
        // Handed out unwrapped, so worker timers leave no trace in the record.
        return Clock::system().createWorkerTimer();
    }
    void scheduleDeadline(std::chrono::milliseconds interval,
                          std::function<void()> callback) override
    {
        {
            // The lock ends with this block, before the system clock is called, so a callback may
            // use this clock without meeting a held mutex.
            const std::lock_guard lock(m_record->mutex);
            m_record->deadlines.append(interval);
        }
        Clock::system().scheduleDeadline(interval, std::move(callback));
    }

    // In the order the timers were started.
    QList<std::chrono::milliseconds> startedIntervals() const
    {
        const std::lock_guard lock(m_record->mutex);
        return m_record->intervals;
    }
    QList<std::chrono::milliseconds> deadlineIntervals() const
    {
        const std::lock_guard lock(m_record->mutex);
        return m_record->deadlines;
    }

private:
    // Shared by the clock and its timers, so a timer that outlives the clock still has somewhere
    // to write.
    struct Record
    {
        mutable std::mutex mutex;
        QList<std::chrono::milliseconds> intervals;
        QList<std::chrono::milliseconds> deadlines;
    };

    class RecordedTimer : public Timer
    {
    public:
        RecordedTimer(std::shared_ptr<Record> record, std::unique_ptr<Timer> inner)
            : m_record(std::move(record))
            , m_inner(std::move(inner))
        { }
        void start(std::chrono::milliseconds interval) override
        {
            {
                const std::lock_guard lock(m_record->mutex);
                // One entry for each start, not for each firing: a repeating timer started once
                // adds one interval, and a restart adds another.
                m_record->intervals.append(interval);
            }
            // Callers configure the wrapper, but the inner timer is the one that fires, so the
            // settings are copied over here. A change made after this takes effect at the next
            // start.
            m_inner->setCallback(m_callback);
            m_inner->setRepeating(isRepeating());
            m_inner->setLeeway(leeway());
            m_inner->start(interval);
        }
        void stop() override { m_inner->stop(); }
        bool isActive() const override { return m_inner->isActive(); }

    private:
        std::shared_ptr<Record> m_record;
        std::unique_ptr<Timer> m_inner;
    };

    std::shared_ptr<Record> m_record = std::make_shared<Record>();
};

} // namespace quenrow::test
