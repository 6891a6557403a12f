#include "base/SystemClock.h"

#include "base/WorkerTimerThread.h"

#include <QTimer>

#include <algorithm>
#include <limits>

namespace quenrow {

namespace {

class QtTimer : public Timer
{
public:
    QtTimer()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            // A copy: the callback may replace itself or destroy this timer.
            if (auto callback = m_callback)
                callback();
        });
    }

    void start(std::chrono::milliseconds interval) override
    {
        // QTimer counts in int milliseconds; a longer interval would wrap around.
        interval = std::clamp(interval, std::chrono::milliseconds(0),
                              std::chrono::milliseconds(std::numeric_limits<int>::max()));
        // Coarse timers may drift by up to 5 % of their interval.
        const bool coarse = m_leeway.count() > 0 && m_leeway * 20 >= interval;
        m_timer.setTimerType(coarse ? Qt::CoarseTimer : Qt::PreciseTimer);
        m_timer.setSingleShot(!m_repeating);
        m_timer.start(interval);
    }
    void stop() override { m_timer.stop(); }
    bool isActive() const override { return m_timer.isActive(); }

private:
    QTimer m_timer;
};

class ThreadTimer : public Timer
{
public:
    ThreadTimer()
        : m_id(WorkerTimerThread::instance().add())
    { }
    ~ThreadTimer() override { WorkerTimerThread::instance().remove(m_id); }

    void start(std::chrono::milliseconds interval) override
    {
        WorkerTimerThread::instance().start(m_id, interval, m_repeating, m_callback);
    }
    void stop() override { WorkerTimerThread::instance().stop(m_id); }
    bool isActive() const override { return WorkerTimerThread::instance().isActive(m_id); }

private:
    const WorkerTimerThread::Id m_id;
};

} // namespace

SystemClock::SystemClock()
{
    m_elapsed.start();
}

QDateTime SystemClock::now() const
{
    return QDateTime::currentDateTimeUtc();
}

std::chrono::milliseconds SystemClock::uptime() const
{
    return std::chrono::milliseconds(m_elapsed.elapsed());
}

std::unique_ptr<Timer> SystemClock::createTimer()
{
    return std::make_unique<QtTimer>();
}

std::unique_ptr<Timer> SystemClock::createWorkerTimer()
{
    return std::make_unique<ThreadTimer>();
}

void SystemClock::scheduleDeadline(std::chrono::milliseconds interval,
                                   std::function<void()> callback)
{
    WorkerTimerThread::instance().scheduleDeadline(interval, std::move(callback));
}

} // namespace quenrow
