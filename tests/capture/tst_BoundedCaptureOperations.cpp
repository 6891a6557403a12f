/*
 * Checks how a time limit, an answer and a cancellation compete to end a capture operation, for
 * callback-style calls and for coroutines. Each table row gives the times of these events on a
 * ManualClock, and advanceUntil finds the millisecond at which the outcome is decided. The clock
 * then jumps 20 seconds so that late answers arrive, and the tests check that the outcome stands,
 * that late successes are undone and that no timer is left. One test uses a real thread, to see
 * where the waiting coroutine resumes.
 */
#include "base/ManualClock.h"
#include "capture/BoundedAsyncCaptureAttempt.h"
#include "capture/BoundedCaptureOperation.h"

#include <QCoreApplication>
#include <QTest>
#include <QThread>

#include <limits>
#include <thread>

using namespace quenrow;
using namespace std::chrono_literals;

using OperationKind = BoundedCaptureOperationOutcome::Kind;
using AttemptOutcome = BoundedAsyncCaptureAttemptOutcome<int>;
using AttemptKind = AttemptOutcome::Kind;

// Makes the enum known to QMetaType, through which Qt Test stores column values. The macro has to
// stand at global scope, so it comes before the anonymous namespace.
Q_DECLARE_METATYPE(quenrow::BoundedAsyncCaptureAttemptOutcome<int>::Kind)

namespace {

// Comparisons with this value are false, so a limit check written as a plain comparison could let
// it through as no limit at all.
const double notANumber = std::numeric_limits<double>::quiet_NaN();
const CaptureErrorSnapshot refused {QStringLiteral("Quenrow.Test"), 7, QStringLiteral("refused")};
// Serves in two ways. As an event time it is neither 0 nor positive, so no event is set up; as a
// result of advanceUntil it can't be mistaken for a real time.
constexpr int never = -1;

template<typename T>
QCoro::Task<> keep(QCoro::Task<T> task, std::optional<T> &outcome)
{
    // QCoro tasks run as soon as they are called, so an outcome that is ready at once is stored
    // before keep returns. `outcome` is a reference and has to outlive the coroutine.
    outcome = co_await std::move(task);
}

// Suspends a coroutine for virtual time.
struct VirtualDelay
{
    ManualClock &clock;
    std::chrono::milliseconds delay;
    // Held in the awaiter, and so in the suspended coroutine's frame, which keeps the timer in
    // place until it resumes the coroutine.
    std::unique_ptr<Timer> timer;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        // The coroutine resumes inside the clock's callback, so it runs on from within the test's
        // call to advance.
        timer = clock.singleShot(delay, [handle] { handle.resume(); });
    }
    void await_resume() const noexcept { }
};

// Advances virtual time in 1 ms steps, letting queued resumptions run, until
// `decided` turns true or `limit` passes; answers the time it turned true.
template<typename Decided>
int advanceUntil(ManualClock &clock, Decided decided, int limit)
{
    for (;;) {
        // A step of zero gives timers that are already due a chance to run, and processEvents then
        // delivers queued resumptions. An outcome at time 0 is thus seen before the clock moves.
        clock.advance(0ms);
        QCoreApplication::processEvents();
        if (decided())
            return int(clock.uptime().count());
        // Tested after `decided`, so a decision exactly at the limit still counts.
        if (clock.uptime().count() >= limit)
            return never;
        clock.advance(1ms);
    }
}

} // namespace

class TestBoundedCaptureOperations : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Rows labelled "plain" run BoundedCaptureOperation; those labelled "start" run
    // BoundedCaptureStartOperation, which also takes a stop callback and a cancellation token.
    // Limits are in seconds, event times in milliseconds.
    void platformCall_data()
    {
        QTest::addColumn<bool>("startVariant");
        QTest::addColumn<double>("limit");
        QTest::addColumn<int>("answerAt"); // 0: inside start
        QTest::addColumn<bool>("answerFails");
        QTest::addColumn<int>("cancelAt"); // 0: before the call
        QTest::addColumn<OperationKind>("kind");
        QTest::addColumn<int>("decidedAt");
        QTest::addColumn<int>("startCalls");
        QTest::addColumn<int>("lateStops");

        using K = OperationKind;
        QTest::newRow("plain: answer inside start")
            << false << 1.0 << 0 << false << never << K::completed << 0 << 1 << 0;
        QTest::newRow("plain: failure in time")
            << false << 1.0 << 300 << true << never << K::failed << 300 << 1 << 0;
        // The limit of 1.0 decides at 1000 and the success at 2000 changes nothing. This variant
        // has no stop callback, so lateStops is 0.
        QTest::newRow("plain: success after the deadline")
            << false << 1.0 << 2000 << false << never << K::timedOut << 1000 << 1 << 0;
        QTest::newRow("plain: never answers")
            << false << 1.0 << never << false << never << K::timedOut << 1000 << 1 << 0;
        // The plain variant is given no token, so the cancelled source can't affect it and the
        // answer at 500 counts.
        QTest::newRow("plain: ignores a cancelled caller")
            << false << 1.0 << 500 << false << 0 << K::completed << 500 << 1 << 0;

        // A negative limit has run out at time 0, but start is still called once.
        QTest::newRow("plain: negative limit")
            << false << -1.0 << 100 << false << never << K::timedOut << 0 << 1 << 0;
        QTest::newRow("plain: limit not a number")
            << false << notANumber << 100 << false << never << K::timedOut << 0 << 1 << 0;
        // An answer given inside start is in before the limit is looked at, so it wins even over a
        // limit that allows no waiting.
        QTest::newRow("plain: limit not a number, answer already in")
            << false << notANumber << 0 << false << never << K::completed << 0 << 1 << 0;

        QTest::newRow("start: answer inside start")
            << true << 1.0 << 0 << false << never << K::completed << 0 << 1 << 0;
        // One millisecond inside the 10-second limit, so the failure still counts as an answer.
        QTest::newRow("start: failure in time")
            << true << 10.0 << 9999 << true << never << K::failed << 9999 << 1 << 0;
        // The success at 2000 means something did start after the caller had gone, so it has to be
        // stopped once.
        QTest::newRow("start: success after the deadline is stopped")
            << true << 1.0 << 2000 << false << never << K::timedOut << 1000 << 1 << 1;
        // A late failure started nothing, so there is nothing to stop.
        QTest::newRow("start: failure after the deadline")
            << true << 1.0 << 2000 << true << never << K::timedOut << 1000 << 1 << 0;
        // A caller cancelled beforehand is the one case where start must not be called at all.
        QTest::newRow("start: already cancelled")
            << true << 1.0 << 0 << false << 0 << K::cancelled << 0 << 0 << 0;
        // The decision falls at 400 without waiting for the platform; the success at 600 is then
        // undone.
        QTest::newRow("start: cancelled, then success")
            << true << 1.0 << 600 << false << 400 << K::cancelled << 400 << 1 << 1;
        QTest::newRow("start: negative limit, late success")
            << true << -1.0 << 100 << false << never << K::timedOut << 0 << 1 << 1;
        QTest::newRow("start: limit not a number, answer already in")
            << true << notANumber << 0 << false << never << K::completed << 0 << 1 << 0;
    }

    void platformCall()
    {
        QFETCH(bool, startVariant);
        QFETCH(double, limit);
        QFETCH(int, answerAt);
        QFETCH(bool, answerFails);
        QFETCH(int, cancelAt);
        QFETCH(OperationKind, kind);
        QFETCH(int, decidedAt);
        QFETCH(int, startCalls);
        QFETCH(int, lateStops);

        ManualClock clock;
        CancellationSource cancellation;
        if (cancelAt == 0)
            cancellation.cancel();
        const std::optional<CaptureErrorSnapshot> answer =
            answerFails ? std::optional(refused) : std::nullopt;
        int calls = 0;
        int stops = 0;
        // Keeps a copy of the completion handler so that a timer can answer long after start has
        // returned, as a platform callback would.
        CaptureCompletionHandler handler;
        const auto start = [&](CaptureCompletionHandler completion) {
            ++calls;
            handler = completion;
            if (answerAt == 0)
                completion(answer);
        };
        // Owns the scheduled events, so they stay alive until the test function ends.
        std::vector<std::unique_ptr<Timer>> events;
        if (answerAt > 0)
            events.push_back(clock.singleShot(std::chrono::milliseconds(answerAt), [&] {
                // Still empty if start was never called.
                if (handler)
                    handler(answer);
            }));
        if (cancelAt > 0)
            events.push_back(clock.singleShot(std::chrono::milliseconds(cancelAt),
                                              [&] { cancellation.cancel(); }));

        std::optional<BoundedCaptureOperationOutcome> outcome;
        // Either call runs up to its first suspension here, so start has already been called,
        // unless it was refused, before the clock moves.
        const auto waiting = startVariant
            ? keep(BoundedCaptureStartOperation::run(
                       limit, start, [&] { ++stops; }, cancellation.token(), clock),
                   outcome)
            : keep(BoundedCaptureOperation::run(limit, start, clock), outcome);

        // 20000 lies beyond the latest expected decision at 9999, so an operation that never ends
        // gives -1 and not an endless loop.
        QCOMPARE(advanceUntil(
                     clock, [&] { return outcome.has_value(); }, 20000),
                 decidedAt);
        QCOMPARE(outcome->kind, kind);
        if (kind == OperationKind::failed)
            QCOMPARE(outcome->error, refused);

        // Every later ending is refused, and a late success is undone once.
        const auto decided = *outcome;
        // Jumps past the remaining answers and cancellations, so whatever they could still change
        // has happened before the checks.
        clock.advance(20s);
        QCoreApplication::processEvents();
        QCOMPARE(*outcome, decided);
        QCOMPARE(calls, startCalls);
        QCOMPARE(stops, lateStops);
        // A deadline timer left behind after an early answer would show up here.
        QCOMPARE(clock.activeTimerCount(), 0);
    }

    // An operation that loses to the limit or to a cancellation isn't cut off. It sees its token
    // cancelled, runs to its end, and any value it then returns has to be disposed of.
    void asyncAttempt_data()
    {
        QTest::addColumn<double>("limit");
        QTest::addColumn<int>("returnAt"); // 0: before the wait begins
        QTest::addColumn<bool>("fails");
        QTest::addColumn<int>("cancelAt"); // 0: before the call
        QTest::addColumn<AttemptKind>("kind");
        QTest::addColumn<int>("decidedAt");
        QTest::addColumn<bool>("disposed");
        QTest::addColumn<bool>("operationCancelled");

        using K = AttemptKind;
        QTest::newRow("value in time")
            << 1.0 << 500 << false << never << K::completed << 500 << false << false;
        QTest::newRow("value before the wait")
            << 1.0 << 0 << false << never << K::completed << 0 << false << false;
        // Decided at 1000. The operation wakes at 2000, finds its token cancelled and returns 42,
        // which goes to the disposal step.
        QTest::newRow("value 2 s after a 1 s limit")
            << 1.0 << 2000 << false << never << K::timedOut << 1000 << true << true;
        QTest::newRow("failure in time")
            << 1.0 << 300 << true << never << K::failed << 300 << false << false;
        // Ends at 600 without a value, so nothing is disposed of although the token was cancelled.
        QTest::newRow("failure after the caller was cancelled")
            << 1.0 << 600 << true << 200 << K::cancelled << 200 << false << true;
        QTest::newRow("value after the caller was cancelled")
            << 1.0 << 600 << false << 200 << K::cancelled << 200 << true << true;
        // Unlike the start variant above, the operation is still begun here. The caller has its
        // answer at 0, and the value from 500 is disposed of.
        QTest::newRow("caller already cancelled")
            << 1.0 << 500 << false << 0 << K::cancelled << 0 << true << true;
        QTest::newRow("negative limit")
            << -1.0 << 100 << false << never << K::timedOut << 0 << true << true;
        QTest::newRow("limit not a number")
            << notANumber << 100 << false << never << K::timedOut << 0 << true << true;
        // The operation returns without suspending, so its value is in before the limit matters.
        QTest::newRow("limit not a number, value already in")
            << notANumber << 0 << false << never << K::completed << 0 << false << false;
    }

    void asyncAttempt()
    {
        QFETCH(double, limit);
        QFETCH(int, returnAt);
        QFETCH(bool, fails);
        QFETCH(int, cancelAt);
        QFETCH(AttemptKind, kind);
        QFETCH(int, decidedAt);
        QFETCH(bool, disposed);
        QFETCH(bool, operationCancelled);

        ManualClock clock;
        CancellationSource cancellation;
        if (cancelAt == 0)
            cancellation.cancel();
        // Optional, so that an operation that never reached its end differs from one that saw no
        // cancellation.
        std::optional<bool> sawCancellation;
        QList<int> disposedValues;
        const BoundedAsyncCaptureAttempt::Operation<int> operation =
            [&](CancellationToken token) -> QCoro::Task<Result<int, CaptureErrorSnapshot>> {
            // With returnAt 0 the coroutine never suspends and its result is ready as soon as it
            // is called.
            if (returnAt > 0)
                co_await VirtualDelay {clock, std::chrono::milliseconds(returnAt), {}};
            // Read after the delay, so it shows whether the limit or the caller had ended the
            // attempt by then.
            sawCancellation = token.isCancelled();
            if (fails)
                co_return Failure(refused);
            co_return 42;
        };
        const BoundedAsyncCaptureAttempt::DisposeLateSuccess<int> dispose =
            [&](int value) -> QCoro::Task<> {
            // The value is recorded only after another 10 ms, so a disposal that was started but
            // not carried through would leave the list empty.
            co_await VirtualDelay {clock, 10ms, {}};
            disposedValues << value;
        };
        std::vector<std::unique_ptr<Timer>> events;
        if (cancelAt > 0)
            events.push_back(clock.singleShot(std::chrono::milliseconds(cancelAt),
                                              [&] { cancellation.cancel(); }));

        std::optional<AttemptOutcome> outcome;
        const auto waiting = keep(BoundedAsyncCaptureAttempt::run<int>(limit, operation, dispose,
                                                                       cancellation.token(), clock),
                                  outcome);
        QCOMPARE(advanceUntil(
                     clock, [&] { return outcome.has_value(); }, 20000),
                 decidedAt);
        QCOMPARE(outcome->kind, kind);
        // A value may come only with `completed`; the other outcomes must not expose one.
        QCOMPARE(outcome->value, kind == AttemptKind::completed ? std::optional(42) : std::nullopt);
        if (kind == AttemptKind::failed)
            QCOMPARE(outcome->error, refused);

        // Has to cover the latest return at 2000 and the 10 ms of disposal after it.
        clock.advance(20s);
        QCoreApplication::processEvents();
        QCOMPARE(outcome->kind, kind);
        // No value is lost: it reached the caller or the disposal step.
        QCOMPARE(disposedValues, disposed ? QList<int>({42}) : QList<int>());
        QCOMPARE(sawCancellation, std::optional(operationCancelled));
        QCOMPARE(clock.activeTimerCount(), 0);
    }

    // The platform may answer on a thread of its own, but the code after co_await has to go on
    // where the wait began. This one runs on the default clock, with a limit of 600 seconds that
    // won't interfere.
    void answerFromAnotherThreadResumesOnTheWaitingThread()
    {
        QThread *const waitingThread = QThread::currentThread();
        QThread *resumedOn = nullptr;
        std::optional<OperationKind> kind;
        std::thread platform;
        // The captures live in this closure and not in the coroutine frame, so the lambda is named
        // to keep it alive while the coroutine is suspended.
        auto waiter = [&]() -> QCoro::Task<> {
            const auto outcome =
                co_await BoundedCaptureOperation::run(600, [&](CaptureCompletionHandler handler) {
                    // The handler is copied into the thread, which may still run after the start
                    // callback has returned.
                    platform = std::thread([handler] { handler(std::nullopt); });
                });
            resumedOn = QThread::currentThread();
            kind = outcome.kind;
        };
        const auto task = waiter();
        // Keeps the event loop running while it waits, which a resumption queued to this thread
        // needs.
        QTRY_VERIFY(resumedOn);
        // A std::thread has to be joined before it is destroyed, so this comes ahead of the
        // comparisons, which leave the function when they fail.
        platform.join();
        QCOMPARE(resumedOn, waitingThread);
        QCOMPARE(kind, std::optional(OperationKind::completed));
    }

    void snapshotsCompareByValue()
    {
        const CaptureErrorSnapshot copy = refused;
        QCOMPARE(BoundedCaptureOperationOutcome::failed(copy),
                 BoundedCaptureOperationOutcome::failed(refused));
        // Only the code differs, 8 against 7, so equality can't rest on domain and message alone.
        QVERIFY(BoundedCaptureOperationOutcome::failed(copy)
                != BoundedCaptureOperationOutcome::failed({copy.domain, 8, copy.message}));
        QCOMPARE(BoundedCaptureOperationOutcome::failed(refused).description(),
                 QStringLiteral("failed(refused)"));
    }
};

QTEST_GUILESS_MAIN(TestBoundedCaptureOperations)
#include "tst_BoundedCaptureOperations.moc"
