#pragma once

#include "base/CancellationToken.h"
#include "base/Clock.h"

#include <qcoro/qcorotask.h>

#include <chrono>

namespace quenrow {

// Suspends the calling task for `interval` on `clock`, or until `cancellation`
// fires; answers false when cancelled first. A task on a thread with an event
// loop (the main thread); the timer is made and dropped there.
QCoro::Task<bool> captureSleep(Clock &clock, std::chrono::milliseconds interval,
                               CancellationToken cancellation);

} // namespace quenrow
