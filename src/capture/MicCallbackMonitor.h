#pragma once

#include "base/Clock.h"
#include "capture/MicCallbackLivenessState.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

namespace quenrow {

struct MicCallbackMonitorTiming
{
    // The first check comes one interval after arming.
    std::chrono::milliseconds checkInterval {1000};
    std::chrono::milliseconds leeway {100};
    std::chrono::milliseconds stallTimeout {5000};
};

// The microphone watchdog. Once a route is committed and the monitor armed, a
// check every second notices when usable buffers have stopped for the stall
// time and reports it once through `stalled`, on the watchdog's timer thread.
// Thread-safe; its two locks are never held together, and no lock is held while
// a timer is cancelled or `stalled` runs.
class MicCallbackMonitor : public std::enable_shared_from_this<MicCallbackMonitor>
{
public:
    using Timing = MicCallbackMonitorTiming;

    static std::shared_ptr<MicCallbackMonitor>
    create(std::function<void()> stalled, Clock &clock = Clock::system(), Timing timing = {});
    ~MicCallbackMonitor();

    // Main thread, right after a route is committed. Starts the checks once; does
    // nothing when already armed or terminal.
    void armAfterCommit();
    // Processing lane, for each buffer committed to the track.
    void recordUsableBuffer();
    // The engine goes away: no more checks and no stall report.
    void beginStopping();

    MicCallbackLivenessState state() const;

private:
    MicCallbackMonitor(std::function<void()> stalled, Clock &clock, Timing timing);

    std::uint64_t nowNanos() const;
    void evaluate();
    std::unique_ptr<Timer> takeTimer();

    const std::function<void()> m_stalled;
    Clock &m_clock;
    const Timing m_timing;

    mutable std::mutex m_stateMutex;
    MicCallbackLivenessState m_state;

    std::mutex m_timerMutex;
    std::unique_ptr<Timer> m_timer;
};

} // namespace quenrow
