/*
 * Races a timer against a cancellation token; whichever reaches the shared completion first
 * decides the result.
 */
#include "capture/CaptureSleep.h"

#include "capture/CaptureCompletion.h"

namespace quenrow {

QCoro::Task<bool> captureSleep(Clock &clock, std::chrono::milliseconds interval,
                               CancellationToken cancellation)
{
    auto completion = std::make_shared<CaptureCompletion<bool>>();
    const std::unique_ptr<Timer> timer = clock.createTimer();
    timer->setCallback([completion] { completion->complete(true); });
    const CancellationRegistration registration =
        cancellation.onCancelled([completion] { completion->complete(false); });
    // The timer starts only once the task is stored as the waiter; if cancellation has already
    // decided, the task does not suspend and the timer never starts.
    co_return co_await CaptureCompletionAwaiter<bool>(
        completion, [&timer, interval] { timer->start(interval); });
}

} // namespace quenrow
