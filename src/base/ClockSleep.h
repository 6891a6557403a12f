#pragma once

#include "base/CancellationToken.h"

#include <qcoro/qcorotask.h>

#include <chrono>

namespace quenrow {

class Clock;

// Suspends the calling task on `clock`'s timers. Answers true when the time has
// passed and false when `token` was cancelled first (at once when it already was);
// a cancelled wait resumes inside cancel(). Main thread.
QCoro::Task<bool> sleepFor(Clock &clock, std::chrono::milliseconds interval,
                           CancellationToken token = {});
// The same on the boot-time clock, which keeps counting while the machine sleeps.
QCoro::Task<bool> sleepCountingSuspend(Clock &clock, std::chrono::milliseconds interval,
                                       CancellationToken token = {});

} // namespace quenrow
