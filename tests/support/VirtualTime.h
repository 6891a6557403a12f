#pragma once

#include "base/Clock.h"

#include <QCoreApplication>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <coroutine>
#include <memory>

namespace quenrow::test {

// Suspends a coroutine until the clock has advanced by `interval`; it resumes from the
// event loop, never inside the clock's advance.
inline QCoro::Task<> virtualSleep(Clock &clock, std::chrono::milliseconds interval)
{
    struct Sleep
    {
        Clock &clock;
        std::chrono::milliseconds interval;
        std::shared_ptr<Timer> timer;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle)
        {
            timer = clock.singleShot(interval, [handle] {
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(), [handle] { handle.resume(); },
                    Qt::QueuedConnection);
            });
        }
        void await_resume() const noexcept { }
    };
    Sleep sleep {clock, interval, {}}; // named: g++ 12 destroys awaited temporaries twice
    co_await sleep;
}

// Runs what the event loop has queued, and what that queues in turn, a bounded number of
// hops deep. Work of other threads is not waited for.
inline void settle()
{
    for (int hop = 0; hop < 20; ++hop)
        QCoreApplication::processEvents();
}

} // namespace quenrow::test
