#include "base/ManualClock.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace quenrow {

using std::chrono::milliseconds;

namespace {
class ManualTimer;
}

struct ManualClock::State
{
    QDateTime start;
    milliseconds uptime {0};
    milliseconds suspended {0};
    std::uint64_t sequence = 0;
    std::vector<ManualTimer *> timers;
    // Deadlines not yet run; freed with the clock.
    std::vector<std::unique_ptr<Timer>> deadlines;

    // Time since the start, suspended time included: the axis of boot timers.
    milliseconds bootTime() const { return uptime + suspended; }
    // The active timer due first on the uptime axis at or before `limit`.
    ManualTimer *nextDue(milliseconds limit) const;
    // The active boot timer due first at or before boot time `limit`.
    ManualTimer *nextBootDue(milliseconds limit) const;
};

namespace {

class ManualTimer : public Timer
{
public:
    ManualTimer(std::weak_ptr<ManualClock::State> state, bool boot)
        : m_boot(boot)
        , m_state(std::move(state))
    {
        if (auto state = m_state.lock())
            state->timers.push_back(this);
    }

    ~ManualTimer() override
    {
        if (auto state = m_state.lock())
            std::erase(state->timers, this);
    }

    void start(milliseconds interval) override
    {
        auto state = m_state.lock();
        if (!state)
            return;
        m_interval = std::max(interval, milliseconds(0));
        m_due = (m_boot ? state->bootTime() : state->uptime) + m_interval;
        m_sequence = ++state->sequence;
        m_active = true;
    }

    void stop() override { m_active = false; }
    bool isActive() const override { return m_active; }

    // When it falls due, in uptime.
    milliseconds dueUptime(const ManualClock::State &state) const
    {
        return m_boot ? m_due - state.suspended : m_due;
    }

    // Marks this firing done (re-arming a repeating timer `interval` after `from`)
    // and returns the callback to run; the timer may be gone once it has run.
    std::function<void()> fire(ManualClock::State &state, milliseconds from)
    {
        if (m_repeating) {
            // A zero interval would fire forever within one advance.
            m_due = from + std::max(m_interval, milliseconds(1));
            m_sequence = ++state.sequence;
        } else {
            m_active = false;
        }
        return m_callback;
    }

    const bool m_boot;
    bool m_active = false;
    milliseconds m_interval {0};
    // On the uptime axis, or the boot-time axis for a boot timer.
    milliseconds m_due {0};
    std::uint64_t m_sequence = 0;

private:
    std::weak_ptr<ManualClock::State> m_state;
};

bool firesBefore(const ManualTimer *timer, milliseconds due, const ManualTimer *next,
                 milliseconds nextDue)
{
    return !next || due < nextDue || (due == nextDue && timer->m_sequence < next->m_sequence);
}

} // namespace

ManualTimer *ManualClock::State::nextDue(milliseconds limit) const
{
    ManualTimer *next = nullptr;
    milliseconds nextDue {0};
    for (ManualTimer *timer : timers) {
        const milliseconds due = timer->dueUptime(*this);
        if (!timer->m_active || due > limit)
            continue;
        if (firesBefore(timer, due, next, nextDue)) {
            next = timer;
            nextDue = due;
        }
    }
    return next;
}

ManualTimer *ManualClock::State::nextBootDue(milliseconds limit) const
{
    ManualTimer *next = nullptr;
    for (ManualTimer *timer : timers) {
        if (!timer->m_boot || !timer->m_active || timer->m_due > limit)
            continue;
        if (!next || firesBefore(timer, timer->m_due, next, next->m_due))
            next = timer;
    }
    return next;
}

ManualClock::ManualClock(const QDateTime &start)
    : m_state(std::make_shared<State>())
{
    m_state->start = start.toUTC();
}

ManualClock::~ManualClock() = default;

QDateTime ManualClock::defaultStart()
{
    return QDateTime(QDate(2026, 1, 5), QTime(9, 0), Qt::UTC);
}

QDateTime ManualClock::now() const
{
    return m_state->start.addMSecs(m_state->bootTime().count());
}

milliseconds ManualClock::uptime() const
{
    return m_state->uptime;
}

std::unique_ptr<Timer> ManualClock::createTimer()
{
    return std::make_unique<ManualTimer>(m_state, false);
}

std::unique_ptr<Timer> ManualClock::createBootTimer()
{
    return std::make_unique<ManualTimer>(m_state, true);
}

std::unique_ptr<Timer> ManualClock::createWorkerTimer()
{
    return createTimer();
}

void ManualClock::scheduleDeadline(milliseconds interval, std::function<void()> callback)
{
    auto timer = createTimer();
    Timer *const raw = timer.get();
    std::weak_ptr<State> weakState = m_state;
    timer->setCallback([raw, weakState, callback = std::move(callback)] {
        callback();
        // Forget the timer; this lambda is a copy and outlives it.
        if (auto state = weakState.lock())
            std::erase_if(state->deadlines,
                          [raw](const auto &timer) { return timer.get() == raw; });
    });
    timer->start(interval);
    m_state->deadlines.push_back(std::move(timer));
}

void ManualClock::advance(milliseconds duration)
{
    // Keep the state alive even if a callback destroys the clock's owner's objects.
    const std::shared_ptr<State> state = m_state;
    const milliseconds target = state->uptime + std::max(duration, milliseconds(0));
    while (ManualTimer *timer = state->nextDue(target)) {
        state->uptime = std::max(state->uptime, timer->dueUptime(*state));
        if (auto callback = timer->fire(*state, timer->m_due))
            callback();
    }
    state->uptime = target;
}

void ManualClock::advanceTo(const QDateTime &target)
{
    advance(milliseconds(now().msecsTo(target)));
}

void ManualClock::suspend(milliseconds duration)
{
    const std::shared_ptr<State> state = m_state;
    state->suspended += std::max(duration, milliseconds(0));
    // On resume each boot timer that fell due fires once; a repeating one goes on
    // from the resume, as a timerfd reports several expirations in one read.
    const milliseconds resumedAt = state->bootTime();
    while (ManualTimer *timer = state->nextBootDue(resumedAt)) {
        if (auto callback = timer->fire(*state, resumedAt))
            callback();
    }
}

int ManualClock::activeTimerCount() const
{
    return int(std::count_if(m_state->timers.begin(), m_state->timers.end(),
                             [](const ManualTimer *timer) { return timer->m_active; }));
}

std::optional<milliseconds> ManualClock::nextTimerIn() const
{
    const ManualTimer *next = m_state->nextDue(milliseconds::max());
    if (!next)
        return std::nullopt;
    return next->dueUptime(*m_state) - m_state->uptime;
}

} // namespace quenrow
