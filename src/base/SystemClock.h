#pragma once

#include "base/Clock.h"

#include <QElapsedTimer>

namespace quenrow {

// Real time: timers are QTimers on the thread that creates them, precise unless
// their leeway allows a coarse one; intervals past about 24.8 days are cut to that.
// Worker timers and deadlines run on one shared thread of their own.
class SystemClock : public Clock
{
public:
    SystemClock();

    QDateTime now() const override;
    std::chrono::milliseconds uptime() const override;
    std::unique_ptr<Timer> createTimer() override;
    // A CLOCK_BOOTTIME timerfd watched by a QSocketNotifier.
    std::unique_ptr<Timer> createBootTimer() override;
    std::unique_ptr<Timer> createWorkerTimer() override;
    void scheduleDeadline(std::chrono::milliseconds interval,
                          std::function<void()> callback) override;

private:
    QElapsedTimer m_elapsed;
};

} // namespace quenrow
