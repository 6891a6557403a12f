#pragma once

#include "base/CancellationToken.h"
#include "base/Clock.h"
#include "base/Result.h"
#include "capture/BoundedAsyncCaptureAttemptOutcome.h"
#include "capture/CaptureCompletion.h"

#include <QCoroTask>

#include <functional>
#include <memory>

namespace quenrow {

// Bounds a whole asynchronous operation that produces a value. The operation
// runs in a task of its own and is asked to stop (through its token) once the
// deadline or the caller's cancellation has won; a value it still produces
// after losing goes to `disposeLateSuccess`, so no value is left unaccounted
// for. Awaited on a thread with an event loop (the main thread).
namespace BoundedAsyncCaptureAttempt {

template<typename T>
using Operation = std::function<QCoro::Task<Result<T, CaptureErrorSnapshot>>(CancellationToken)>;
template<typename T>
using DisposeLateSuccess = std::function<QCoro::Task<>(T)>;

namespace detail {

template<typename T>
QCoro::Task<>
runOperation(std::shared_ptr<CaptureCompletion<BoundedAsyncCaptureAttemptOutcome<T>>> completion,
             Operation<T> operation, DisposeLateSuccess<T> disposeLateSuccess,
             CancellationToken cancellation)
{
    using Outcome = BoundedAsyncCaptureAttemptOutcome<T>;
    Result<T, CaptureErrorSnapshot> result = co_await operation(cancellation);
    if (!result.ok()) {
        completion->complete(Outcome::failed(result.error()));
        co_return;
    }
    if (!completion->complete(Outcome::completed(result.value())) && disposeLateSuccess)
        co_await disposeLateSuccess(std::move(result).value());
}

} // namespace detail

template<typename T>
QCoro::Task<BoundedAsyncCaptureAttemptOutcome<T>>
run(double timeout, Operation<T> operation, DisposeLateSuccess<T> disposeLateSuccess,
    CancellationToken cancellation = {}, Clock &clock = Clock::system())
{
    using Outcome = BoundedAsyncCaptureAttemptOutcome<T>;
    auto completion = std::make_shared<CaptureCompletion<Outcome>>();
    auto operationCancellation = std::make_shared<CancellationSource>();
    // The operation's task is not ours to await: it outlives this wait when it
    // loses, and finishes on its own.
    detail::runOperation<T>(completion, std::move(operation), std::move(disposeLateSuccess),
                            operationCancellation->token());

    auto endWith = [completion, operationCancellation](Outcome outcome) {
        if (completion->complete(std::move(outcome)))
            operationCancellation->cancel();
    };
    const CancellationRegistration registration =
        cancellation.onCancelled([endWith] { endWith(Outcome::cancelled()); });
    co_return co_await CaptureCompletionAwaiter<Outcome>(completion, [&] {
        clock.scheduleDeadline(effectiveCaptureLimit(timeout),
                               [endWith] { endWith(Outcome::timedOut()); });
    });
}

} // namespace BoundedAsyncCaptureAttempt

} // namespace quenrow
