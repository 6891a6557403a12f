#pragma once

#include "base/CancellationToken.h"
#include "base/Clock.h"
#include "capture/BoundedCaptureOperationOutcome.h"

#include <QCoroTask>

#include <functional>
#include <optional>

namespace quenrow {

// Called once, from any thread, with the platform's error or none for success.
using CaptureCompletionHandler = std::function<void(std::optional<CaptureErrorSnapshot>)>;
// Begins the platform call and hands it the completion handler.
using CaptureOperationStart = std::function<void(CaptureCompletionHandler)>;

// Bounds one platform call that reports its end through a handler. The caller's
// cancellation is not watched: a cancelled caller still waits for the answer or
// the deadline, and an answer after the deadline is refused. The deadline runs
// on the clock's worker timers and is never cancelled. Awaited on a thread with
// an event loop (the main thread), where the task also resumes.
namespace BoundedCaptureOperation {
QCoro::Task<BoundedCaptureOperationOutcome> run(double timeout, CaptureOperationStart start,
                                                Clock &clock = Clock::system());
}

// The same for a start: the caller's cancellation ends the wait with
// `cancelled` (at once, without calling `start`, when it is already cancelled),
// and a success that loses is undone by `stopLateSuccessfulStart`, run on the
// thread of that late answer.
namespace BoundedCaptureStartOperation {
QCoro::Task<BoundedCaptureOperationOutcome> run(double timeout, CaptureOperationStart start,
                                                std::function<void()> stopLateSuccessfulStart,
                                                CancellationToken cancellation = {},
                                                Clock &clock = Clock::system());
}

} // namespace quenrow
