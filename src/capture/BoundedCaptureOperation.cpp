/*
 * Races a platform callback against a deadline and, for a start, the caller's cancellation. Each
 * contender calls complete() on one shared CaptureCompletion; the first call decides the outcome
 * that the awaiting coroutine returns, and later ones are refused.
 */
#include "capture/BoundedCaptureOperation.h"

#include "capture/CaptureCompletion.h"

namespace quenrow {

using Outcome = BoundedCaptureOperationOutcome;
using Completion = CaptureCompletion<Outcome>;

namespace {

void scheduleTimeout(Clock &clock, double timeout, const std::shared_ptr<Completion> &completion)
{
    // The timer block shares ownership of the completion because the deadline still fires after an
    // earlier answer has ended the wait.
    clock.scheduleDeadline(effectiveCaptureLimit(timeout),
                           [completion] { completion->complete(Outcome::timedOut()); });
}

Outcome outcomeOf(const std::optional<CaptureErrorSnapshot> &error)
{
    return error ? Outcome::failed(*error) : Outcome::completed();
}

} // namespace

QCoro::Task<Outcome> BoundedCaptureOperation::run(double timeout, CaptureOperationStart start,
                                                  Clock &clock)
{
    auto completion = std::make_shared<Completion>();
    co_return co_await CaptureCompletionAwaiter<Outcome>(completion, [&] {
        start([completion](std::optional<CaptureErrorSnapshot> error) {
            completion->complete(outcomeOf(error));
        });
        // Scheduled after start() returns, so time spent inside that call does not count towards
        // the timeout.
        scheduleTimeout(clock, timeout, completion);
    });
}

QCoro::Task<Outcome>
BoundedCaptureStartOperation::run(double timeout, CaptureOperationStart start,
                                  std::function<void()> stopLateSuccessfulStart,
                                  CancellationToken cancellation, Clock &clock)
{
    auto completion = std::make_shared<Completion>();
    // Completes at once when the caller is already cancelled, so the wait below
    // does not suspend and `start` is never called.
    const CancellationRegistration registration =
        cancellation.onCancelled([completion] { completion->complete(Outcome::cancelled()); });
    co_return co_await CaptureCompletionAwaiter<Outcome>(completion, [&] {
        start([completion, stopLateSuccessfulStart](std::optional<CaptureErrorSnapshot> error) {
            // complete() has to come first, since its result tells whether this answer lost. If
            // the deadline wins and the start then succeeds, complete() gives false, there is no
            // error, and the start is undone; a late failure left nothing running to stop.
            if (!completion->complete(outcomeOf(error)) && !error && stopLateSuccessfulStart)
                stopLateSuccessfulStart();
        });
        scheduleTimeout(clock, timeout, completion);
    });
}

} // namespace quenrow
