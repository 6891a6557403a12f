#pragma once

#include "base/QueuedHandOver.h"

#include <QAbstractEventDispatcher>
#include <QMetaObject>
#include <QPointer>
#include <QString>
#include <QThread>
#include <qcoro/qcorotask.h>

#include <condition_variable>
#include <coroutine>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

namespace quenrow {

// One worker thread that runs blocks one at a time in the order they were submitted.
// A block submitted before another has finished before the other starts. The queue
// lives as long as its owner; destruction runs what is still queued, then joins.
class SerialQueue
{
public:
    // `label` names the queue in logs and in the thread name, e.g.
    // labelFor(".audio-writer.mic.wav").
    explicit SerialQueue(QString label);
    ~SerialQueue();

    SerialQueue(const SerialQueue &) = delete;
    SerialQueue &operator=(const SerialQueue &) = delete;

    // The application identifier without its last component, followed by `suffix`:
    // labelFor(".mic-processing") is "org.quenrow.mic-processing".
    static QString labelFor(const QString &suffix);

    const QString &label() const { return m_label; }

    // True on the queue's own worker thread.
    bool isCurrent() const;

    // Submits `work` and returns at once.
    void async(std::function<void()> work);

    // Runs `work` on the queue and waits for it. Called from a block of this same
    // queue, it runs at once in place, as waiting for itself would never end.
    template<typename F>
    auto sync(F &&work) -> std::invoke_result_t<F &>;

    // Blocks until every block submitted before the call has finished.
    void drainBlocking()
    {
        sync([] {});
    }

    // Suspends the calling task until every block submitted before the call has
    // finished. The task resumes on the calling thread's event loop.
    QCoro::Task<> drain();

    // Runs `work` on the queue and suspends the calling task until it has finished;
    // its value (or exception) comes back to the task on the calling thread.
    template<typename F>
    auto run(F work) -> QCoro::Task<std::invoke_result_t<F &>>;

private:
    template<typename R>
    struct RunAwaiter;

    void loop();

    const QString m_label;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_blocks;
    bool m_stopping = false;
    std::thread m_thread;
};

template<typename F>
auto SerialQueue::sync(F &&work) -> std::invoke_result_t<F &>
{
    using R = std::invoke_result_t<F &>;
    if (isCurrent())
        return work();

    std::mutex doneMutex;
    std::condition_variable doneWake;
    bool done = false;
    std::exception_ptr failure;
    std::conditional_t<std::is_void_v<R>, bool, std::optional<R>> value {};
    async([&] {
        try {
            if constexpr (std::is_void_v<R>)
                work();
            else
                value.emplace(work());
        } catch (...) {
            failure = std::current_exception();
        }
        const std::lock_guard lock(doneMutex);
        done = true;
        doneWake.notify_one();
    });
    std::unique_lock lock(doneMutex);
    doneWake.wait(lock, [&] { return done; });
    if (failure)
        std::rethrow_exception(failure);
    if constexpr (!std::is_void_v<R>)
        return std::move(*value);
}

// Hops to the queue with the suspended coroutine and back to the thread that awaited,
// through that thread's event dispatcher.
template<typename R>
struct SerialQueue::RunAwaiter
{
    RunAwaiter(SerialQueue *queue, std::function<R()> work)
        : queue(queue)
        , work(std::move(work))
    { }

    SerialQueue *queue;
    std::function<R()> work;
    std::conditional_t<std::is_void_v<R>, bool, std::optional<R>> value {};
    std::exception_ptr failure;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> caller)
    {
        QPointer<QObject> home = QAbstractEventDispatcher::instance(QThread::currentThread());
        queue->async([this, caller, home] {
            try {
                if constexpr (std::is_void_v<R>)
                    work();
                else
                    value.emplace(work());
            } catch (...) {
                failure = std::current_exception();
            }
            if (home)
                QMetaObject::invokeMethod(home, handedOver([caller] { caller.resume(); }),
                                          Qt::QueuedConnection);
        });
    }
    R await_resume()
    {
        if (failure)
            std::rethrow_exception(failure);
        if constexpr (!std::is_void_v<R>)
            return std::move(*value);
    }
};

template<typename F>
auto SerialQueue::run(F work) -> QCoro::Task<std::invoke_result_t<F &>>
{
    using R = std::invoke_result_t<F &>;
    if constexpr (std::is_void_v<R>)
        co_await RunAwaiter<R>(this, std::move(work));
    else
        co_return co_await RunAwaiter<R>(this, std::move(work));
}

} // namespace quenrow
