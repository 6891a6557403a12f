#pragma once

#include "base/Clock.h"
#include "platform/speech/CancelToken.h"

#include <QCoreApplication>
#include <QHash>
#include <QList>
#include <QUuid>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <coroutine>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace quenrow {

// Single flight for asynchronous operations, main thread only. At most one operation runs
// at a time, whatever its key: a caller of the running key joins it and gets its value, a
// caller of another key waits until it ends and then runs its own. Callers per key are
// counted so that another party can wait for a key to drain, with or without a limit.
//
// A flight runs as a task of its own: callers wait on the flight's shared state, never on
// the task, so no caller can end or cancel it. Only cancelActiveFlight() reaches the
// operation, through the token it is given. Every waiter resumes exactly once, always from
// the event loop, never inside the call that released it.
template<typename Key, typename Value>
class CoalescingTaskGate
{
public:
    struct Result
    {
        Value value;
        bool joinedExisting = false; // joined a flight already running for the key
    };
    using Operation = std::function<QCoro::Task<Value>(std::shared_ptr<CancelToken>)>;

    explicit CoalescingTaskGate(Clock &clock)
        : m_core(std::make_shared<Core>(clock))
    { }
    CoalescingTaskGate(const CoalescingTaskGate &) = delete;
    CoalescingTaskGate &operator=(const CoalescingTaskGate &) = delete;

    // Never fails. Callers suspended here keep the gate's state alive.
    QCoro::Task<Result> run(Key key, Operation operation)
    {
        const std::shared_ptr<Core> core = m_core;
        core->pendingCounts[key] += 1;
        for (;;) {
            if (!core->flight) {
                auto flight = std::make_shared<Flight>(key);
                core->flight = flight;
                fly(flight, std::move(operation));
                // Named: g++ 12 destroys awaitable temporaries twice.
                Await waiting {flight};
                Value value = co_await waiting;
                core->endFlight(flight);
                core->finishPending(key);
                co_return Result {std::move(value), false};
            }
            const std::shared_ptr<Flight> running = core->flight;
            if (running->key == key) {
                Await joining {running};
                Value value = co_await joining;
                core->endFlight(running);
                core->finishPending(key);
                co_return Result {std::move(value), true};
            }
            Await passing {running};
            co_await passing;
            core->endFlight(running);
        }
    }

    // Returns once the key has no pending caller; callers arriving meanwhile extend it.
    QCoro::Task<> drain(Key key)
    {
        const std::shared_ptr<Core> core = m_core;
        while (core->pendingCounts.contains(key)) {
            auto waiting = Core::waitForDrain(core, key, std::nullopt);
            co_await std::move(waiting);
        }
    }

    // True when the key drained (at once or later), false when `limit` passed first.
    QCoro::Task<bool> drain(Key key, std::chrono::milliseconds limit)
    {
        auto waiting = Core::waitForDrain(m_core, key, limit);
        co_return co_await std::move(waiting);
    }

    // Asks the running flight to cancel when it serves `key`; it stays the flight until
    // one of its callers resumes after it ended.
    bool cancelActiveFlight(const Key &key)
    {
        if (!m_core->flight || !(m_core->flight->key == key))
            return false;
        m_core->flight->cancel->cancel();
        return true;
    }

    const QHash<Key, int> &pendingCounts() const { return m_core->pendingCounts; }
    bool hasFlight() const { return m_core->flight != nullptr; }

private:
    static void resumeLater(std::coroutine_handle<> handle)
    {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
    }

    struct Flight
    {
        explicit Flight(Key k)
            : key(std::move(k))
        { }
        Key key;
        QUuid token = QUuid::createUuid();
        std::shared_ptr<CancelToken> cancel = CancelToken::create();
        std::optional<Value> value;
        std::vector<std::coroutine_handle<>> waiters;
    };

    struct Await
    {
        std::shared_ptr<Flight> flight;
        bool await_ready() const noexcept { return flight->value.has_value(); }
        void await_suspend(std::coroutine_handle<> handle) { flight->waiters.push_back(handle); }
        Value await_resume() const { return *flight->value; }
    };

    struct DrainWaiter
    {
        QUuid token = QUuid::createUuid();
        std::optional<bool> drained;
        std::coroutine_handle<> handle;

        void resume(bool result)
        {
            drained = result;
            if (handle)
                resumeLater(std::exchange(handle, {}));
        }
    };

    struct DrainAwait
    {
        std::shared_ptr<DrainWaiter> waiter;
        bool await_ready() const noexcept { return waiter->drained.has_value(); }
        void await_suspend(std::coroutine_handle<> handle) { waiter->handle = handle; }
        bool await_resume() const { return *waiter->drained; }
    };

    struct Core
    {
        explicit Core(Clock &c)
            : clock(c)
        { }

        Clock &clock;
        std::shared_ptr<Flight> flight;
        QHash<Key, int> pendingCounts;
        QHash<Key, QList<std::shared_ptr<DrainWaiter>>> drainWaiters;
        std::map<QUuid, std::unique_ptr<Timer>> expiryTimers;

        void endFlight(const std::shared_ptr<Flight> &ended)
        {
            if (flight && flight->token == ended->token)
                flight.reset();
        }

        void finishPending(const Key &key)
        {
            const int count = pendingCounts.value(key, 1);
            if (count > 1) {
                pendingCounts[key] = count - 1;
                return;
            }
            pendingCounts.remove(key);
            const auto waiters = drainWaiters.take(key);
            for (const auto &waiter : waiters)
                waiter->resume(true);
        }

        void expireDrainWaiter(const Key &key, const QUuid &token)
        {
            auto found = drainWaiters.find(key);
            if (found == drainWaiters.end())
                return;
            auto &list = found.value();
            for (qsizetype i = 0; i < list.size(); ++i) {
                if (list[i]->token != token)
                    continue;
                const auto waiter = list.takeAt(i);
                if (list.isEmpty())
                    drainWaiters.erase(found);
                waiter->resume(false);
                return;
            }
        }

        static QCoro::Task<bool> waitForDrain(std::shared_ptr<Core> core, Key key,
                                              std::optional<std::chrono::milliseconds> limit)
        {
            if (!core->pendingCounts.contains(key))
                co_return true;
            auto waiter = std::make_shared<DrainWaiter>();
            core->drainWaiters[key].append(waiter);
            if (limit) {
                // Never cancelled by the gate: once the key drained, expiring is a no-op.
                const std::weak_ptr<Core> weak = core;
                const QUuid token = waiter->token;
                core->expiryTimers[token] = core->clock.singleShot(*limit, [weak, key, token] {
                    const auto alive = weak.lock();
                    if (!alive)
                        return;
                    alive->expireDrainWaiter(key, token);
                    // Not from inside the timer's own callback.
                    QMetaObject::invokeMethod(
                        QCoreApplication::instance(),
                        [weak, token] {
                            if (const auto later = weak.lock())
                                later->expiryTimers.erase(token);
                        },
                        Qt::QueuedConnection);
                });
            }
            DrainAwait waiting {waiter};
            co_return co_await waiting;
        }
    };

    // The flight's own task: it outlives every caller's interest and hands its value to
    // whoever waits on the flight.
    static QCoro::Task<> flyTask(std::shared_ptr<Flight> flight, Operation operation)
    {
        auto running = operation(flight->cancel);
        Value value = co_await std::move(running);
        flight->value.emplace(std::move(value));
        const auto waiters = std::exchange(flight->waiters, {});
        for (const auto handle : waiters)
            resumeLater(handle);
    }

    static void fly(std::shared_ptr<Flight> flight, Operation operation)
    {
        auto task = flyTask(std::move(flight), std::move(operation));
        Q_UNUSED(task) // runs on by itself once this handle is gone
    }

    std::shared_ptr<Core> m_core;
};

} // namespace quenrow
