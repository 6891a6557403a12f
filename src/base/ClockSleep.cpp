/*
 * Turns a timer and a cancellation token into an awaitable bool. Both public functions choose a
 * timer and hand it to one coroutine, whose frame holds a small record shared by the timer
 * callback and the cancellation callback. Whichever callback runs first settles the result and
 * resumes the waiting coroutine.
 */
#include "base/ClockSleep.h"

#include "base/Clock.h"

#include <coroutine>
#include <utility>

namespace quenrow {

namespace {

struct Wake
{
    std::coroutine_handle<> handle;
    bool done = false;
    bool elapsed = false;

    void finish(bool timeElapsed)
    {
        // The timer and a cancellation can both arrive; the later one must neither change the
        // result nor resume a second time.
        if (done)
            return;
        done = true;
        elapsed = timeElapsed;
        // The sleeping frame, and this object with it, may be gone once this returns.
        if (const std::coroutine_handle<> waiting = std::exchange(handle, {}))
            waiting.resume();
    }
};

struct WakeAwaiter
{
    Wake &wake;

    // If a callback ran before the await, it found no handle to resume, so the coroutine must go
    // on without suspending.
    bool await_ready() const noexcept { return wake.done; }
    void await_suspend(std::coroutine_handle<> waiting) noexcept { wake.handle = waiting; }
    bool await_resume() const noexcept { return wake.elapsed; }
};

QCoro::Task<bool> sleepOn(std::unique_ptr<Timer> timer, std::chrono::milliseconds interval,
                          CancellationToken token)
{
    if (token.isCancelled())
        co_return false;
    Wake wake;
    timer->setCallback([&wake] { wake.finish(true); });
    const CancellationRegistration registration =
        token.onCancelled([&wake] { wake.finish(false); });
    timer->start(interval);
    co_return co_await WakeAwaiter {wake};
}

} // namespace

QCoro::Task<bool> sleepFor(Clock &clock, std::chrono::milliseconds interval,
                           CancellationToken token)
{
    return sleepOn(clock.createTimer(), interval, std::move(token));
}

QCoro::Task<bool> sleepCountingSuspend(Clock &clock, std::chrono::milliseconds interval,
                                       CancellationToken token)
{
    return sleepOn(clock.createBootTimer(), interval, std::move(token));
}

} // namespace quenrow
