#pragma once

#include "base/QueuedHandOver.h"

#include <QObject>
#include <QPointer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <coroutine>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace quenrow {

// Decides the outcome of one bounded capture operation: the first ending wins
// and every later one is refused. Endings arrive on any thread; the waiting
// task is resumed exactly once, on its own thread, through its event loop.
template<typename Outcome>
class CaptureCompletion
{
public:
    // Answers whether `outcome` won.
    bool complete(Outcome outcome)
    {
        std::coroutine_handle<> continuation;
        QPointer<QObject> context;
        {
            const std::lock_guard lock(m_mutex);
            if (m_outcome)
                return false;
            m_outcome = std::move(outcome);
            continuation = std::exchange(m_continuation, {});
            context = m_context;
        }
        if (continuation && context) {
            QMetaObject::invokeMethod(context,
                                      handedOver([continuation] { continuation.resume(); }),
                                      Qt::QueuedConnection);
        }
        return true;
    }

    // Stores the waiting task; answers false when the outcome is already decided,
    // and the task must then not suspend.
    bool install(std::coroutine_handle<> continuation, QObject *context)
    {
        const std::lock_guard lock(m_mutex);
        if (m_outcome)
            return false;
        m_continuation = continuation;
        m_context = context;
        return true;
    }

    Outcome outcome() const
    {
        const std::lock_guard lock(m_mutex);
        return *m_outcome;
    }

private:
    mutable std::mutex m_mutex;
    std::optional<Outcome> m_outcome;
    std::coroutine_handle<> m_continuation;
    QPointer<QObject> m_context;
};

// co_await'ing it suspends the task until the completion is decided; while
// suspending it runs `whileSuspending` (start the call, schedule the deadline)
// unless the outcome was decided before the wait began.
template<typename Outcome>
class CaptureCompletionAwaiter
{
public:
    CaptureCompletionAwaiter(std::shared_ptr<CaptureCompletion<Outcome>> completion,
                             std::function<void()> whileSuspending)
        : m_completion(std::move(completion))
        , m_whileSuspending(std::move(whileSuspending))
    { }

    bool await_ready() const noexcept { return false; }
    bool await_suspend(std::coroutine_handle<> continuation)
    {
        m_context = std::make_unique<QObject>();
        if (!m_completion->install(continuation, m_context.get()))
            return false;
        m_whileSuspending();
        return true;
    }
    Outcome await_resume() const { return m_completion->outcome(); }

private:
    std::shared_ptr<CaptureCompletion<Outcome>> m_completion;
    std::function<void()> m_whileSuspending;
    // Lives on the waiting thread; resumptions are queued to it.
    std::unique_ptr<QObject> m_context;
};

// The limit a deadline is scheduled with: negative and not-a-number limits count
// as zero, and very long ones are cut to a day.
inline std::chrono::milliseconds effectiveCaptureLimit(double seconds)
{
    if (!(seconds > 0))
        return std::chrono::milliseconds(0);
    constexpr double day = 24 * 60 * 60;
    return std::chrono::milliseconds(qint64(std::ceil(std::min(seconds, day) * 1000)));
}

} // namespace quenrow
