/*
 * Supplies the parts of Clock that are the same for each implementation.
 */
#include "base/Clock.h"

#include "base/SystemClock.h"

namespace quenrow {

// The caller must keep the returned timer, since destroying it before it fires cancels the
// callback.
std::unique_ptr<Timer> Clock::singleShot(std::chrono::milliseconds interval,
                                         std::function<void()> callback)
{
    auto timer = createTimer();
    timer->setCallback(std::move(callback));
    timer->start(interval);
    return timer;
}

Clock &Clock::system()
{
    // Created on first use, which C++ makes thread-safe, and shared by all callers.
    static SystemClock clock;
    return clock;
}

} // namespace quenrow
