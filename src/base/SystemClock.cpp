/*
 * Supplies wall-clock time in UTC, uptime counted from the clock's construction, and three kinds
 * of timer behind one interface. Two kinds fire from the event loop of the thread that created
 * them, one through QTimer and one through a timerfd. The third kind, like the deadlines, hands
 * everything to the shared WorkerTimerThread, so its callbacks run on that thread and not on the
 * caller's.
 */
#include "base/SystemClock.h"

#include "base/WorkerTimerThread.h"

#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <sys/timerfd.h>
#include <unistd.h>

namespace quenrow {

namespace {

class QtTimer : public Timer
{
public:
    QtTimer()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        // No context object is needed for the captured this: the sender is a member, so the
        // connection ends with the timer.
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
        // With a leeway of 50 ms, intervals up to 1000 ms (50 * 20) may be coarse, while 1001 ms
        // stays precise.
        m_timer.setTimerType(coarse ? Qt::CoarseTimer : Qt::PreciseTimer);
        m_timer.setSingleShot(!m_repeating);
        m_timer.start(interval);
    }
    void stop() override { m_timer.stop(); }
    bool isActive() const override { return m_timer.isActive(); }

private:
    QTimer m_timer;
};

// CLOCK_BOOTTIME goes on while the machine sleeps, so a long wait (the recording's
// hard cap) ends on time across a suspend; the monotonic QTimer would stall.
class BootTimer : public Timer
{
public:
    BootTimer()
        : m_fd(timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC))
    {
        if (m_fd < 0) {
            qWarning("Boot-time timer unavailable (errno %d); falling back to uptime", errno);
            m_fallback.setTimerType(Qt::PreciseTimer);
            QObject::connect(&m_fallback, &QTimer::timeout, [this] { expired(); });
            return;
        }
        m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] {
            // Reading the count also clears the descriptor's readable state; left unread, it would
            // keep the notifier firing. Several expirations since the last read arrive as one
            // count and give one callback.
            quint64 expirations = 0;
            if (::read(m_fd, &expirations, sizeof expirations) != sizeof expirations)
                return; // disarmed or re-armed since it became readable
            expired();
        });
    }

    ~BootTimer() override
    {
        // The notifier goes first, so that it never watches a descriptor that is closed or whose
        // number has been reused.
        m_notifier.reset();
        if (m_fd >= 0)
            ::close(m_fd);
    }

    void start(std::chrono::milliseconds interval) override
    {
        interval = std::max(interval, std::chrono::milliseconds(0));
        m_active = true;
        if (m_fd < 0) {
            m_fallback.setSingleShot(!m_repeating);
            m_fallback.start(
                std::min(interval, std::chrono::milliseconds(std::numeric_limits<int>::max())));
            return;
        }
        itimerspec spec {};
        spec.it_value = toTimespec(interval);
        // An all-zero value would disarm the timer instead of firing at once.
        if (interval.count() == 0)
            spec.it_value.tv_nsec = 1;
        // A zero it_interval means one-shot, so a repeating timer with interval 0 is raised to 1
        // ms; otherwise it would fire only once.
        if (m_repeating)
            spec.it_interval = toTimespec(std::max(interval, std::chrono::milliseconds(1)));
        // With flags 0 the value counts from now, and the call replaces any earlier arming.
        timerfd_settime(m_fd, 0, &spec, nullptr);
    }

    void stop() override
    {
        m_active = false;
        if (m_fd < 0) {
            m_fallback.stop();
            return;
        }
        const itimerspec disarmed {};
        timerfd_settime(m_fd, 0, &disarmed, nullptr);
    }

    bool isActive() const override { return m_active; }

private:
    static timespec toTimespec(std::chrono::milliseconds interval)
    {
        timespec spec {};
        // tv_nsec must stay below one second, hence the split: 1500 ms becomes 1 s and 500000000
        // ns.
        spec.tv_sec = time_t(interval.count() / 1000);
        spec.tv_nsec = long(interval.count() % 1000) * 1000000L;
        return spec;
    }

    void expired()
    {
        // Cleared before the callback runs, so a callback that calls start() again leaves the
        // timer active.
        if (!m_repeating)
            m_active = false;
        // A copy: the callback may replace itself or destroy this timer.
        if (auto callback = m_callback)
            callback();
    }

    int m_fd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QTimer m_fallback;
    bool m_active = false;
};

class ThreadTimer : public Timer
{
public:
    ThreadTimer()
        : m_id(WorkerTimerThread::instance().add())
    { }
    // remove() waits for a callback of this timer that is running on the worker thread, unless the
    // timer is destroyed from that thread itself.
    ~ThreadTimer() override { WorkerTimerThread::instance().remove(m_id); }

    void start(std::chrono::milliseconds interval) override
    {
        // Callback and repeat mode are handed over here, whereas the other timers read m_callback
        // as they fire; a callback set later takes effect at the next start().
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

std::unique_ptr<Timer> SystemClock::createBootTimer()
{
    return std::make_unique<BootTimer>();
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
