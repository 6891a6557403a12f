#pragma once

#include "base/Clock.h"

#include <memory>
#include <optional>

namespace quenrow {

// Virtual time for tests. Nothing moves until the test advances it; then every
// timer that falls due fires in order of its due time (ties in the order they
// were armed), with now() reading that due time, including timers armed by a
// callback that fall due before the target.
class ManualClock : public Clock
{
public:
    explicit ManualClock(const QDateTime &start = defaultStart());
    ~ManualClock() override;

    QDateTime now() const override;
    std::chrono::milliseconds uptime() const override;
    std::unique_ptr<Timer> createTimer() override;
    // Counts suspended time too: suspend() fires, as the suspension ends, every boot
    // timer that fell due inside it.
    std::unique_ptr<Timer> createBootTimer() override;
    // Worker timers and deadlines fire like any other timer, on the advancing thread.
    std::unique_ptr<Timer> createWorkerTimer() override;
    void scheduleDeadline(std::chrono::milliseconds interval,
                          std::function<void()> callback) override;

    void advance(std::chrono::milliseconds duration);
    void advanceTo(const QDateTime &target);
    // The machine sleeps: wall time jumps ahead, while uptime and therefore every
    // timer but the boot timers stand still, as the monotonic clock does during
    // suspend. Boot timers that fell due meanwhile fire on resume, once each, with
    // now() reading the resume time.
    void suspend(std::chrono::milliseconds duration);

    int activeTimerCount() const;
    // Time until the next timer falls due, if any is armed.
    std::optional<std::chrono::milliseconds> nextTimerIn() const;

    static QDateTime defaultStart();

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace quenrow
