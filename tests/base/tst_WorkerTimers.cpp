/*
 * Checks cancellation callbacks, deadlines on a manual clock, and timers that run on a thread
 * other than the caller's. Two tests share one handshake: a callback reports that it has entered
 * and then blocks, and the test removes its registration or timer while another thread lets it go.
 * As finished is set last in the callback, finding it set right after the removal proves that the
 * removal waited.
 */
#include "base/CancellationToken.h"
#include "base/ManualClock.h"
#include "base/SystemClock.h"

#include <QTest>

#include <atomic>
#include <future>
#include <thread>

using namespace quenrow;
using namespace std::chrono_literals;

class TestWorkerTimers : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cancellationRunsEachCallbackOnce()
    {
        CancellationSource source;
        const CancellationToken token = source.token();
        QVERIFY(token.canBeCancelled());
        QVERIFY(!CancellationToken().canBeCancelled());
        int first = 0, second = 0, removed = 0;
        // The returned registration is kept in a variable because letting go of it unregisters the
        // callback, as b.reset() does below before the cancel.
        const auto a = token.onCancelled([&] { ++first; });
        auto b = token.onCancelled([&] { ++removed; });
        b.reset();
        // Only the call that changes the state returns true. The repeated cancel returns false and
        // must not run the callback again, so first stays at 1.
        QVERIFY(source.cancel());
        QVERIFY(!source.cancel());
        QVERIFY(token.isCancelled());
        // Registered after the fact: runs at once.
        const auto c = token.onCancelled([&] { ++second; });
        QCOMPARE(first, 1);
        QCOMPARE(second, 1);
        QCOMPARE(removed, 0);
    }

    void unregisteringWaitsForARunningCallback()
    {
        CancellationSource source;
        std::promise<void> entered;
        std::promise<void> release;
        std::atomic<bool> finished = false;
        auto registration = source.token().onCancelled([&] {
            entered.set_value();
            release.get_future().wait();
            finished = true;
        });
        std::thread canceller([&] { source.cancel(); });
        // Waiting here makes sure the callback is already running on the canceller thread, so the
        // reset below meets it halfway.
        entered.get_future().wait();
        // The release needs a thread of its own, since this one blocks in reset() until the
        // callback has ended.
        std::thread releaser([&] { release.set_value(); });
        registration.reset();
        QVERIFY(finished);
        canceller.join();
        releaser.join();
    }

    void deadlinesOnAVirtualClock()
    {
        QList<int> fired;
        auto clock = std::make_unique<ManualClock>();
        clock->scheduleDeadline(300ms, [&] { fired << int(clock->uptime().count()); });
        // Scheduled second but due first. A time in the past counts as due now, so it fires at
        // uptime 0.
        clock->scheduleDeadline(-5ms, [&] { fired << int(clock->uptime().count()); });
        auto held = std::make_shared<int>(1);
        // The deadline holds a second reference to the int. At one hour it lies beyond the advance
        // below, so it is the one timer of three still active afterwards.
        clock->scheduleDeadline(1h, [held] {});
        QCOMPARE(clock->activeTimerCount(), 3);
        // The clock stops at each due time on its way: the callback sees 300 as the uptime, not
        // the 1000 where the advance ends.
        clock->advance(1s);
        QCOMPARE(fired, QList<int>({0, 300}));
        QCOMPARE(clock->activeTimerCount(), 1);
        // A deadline that never ran lets go of what it holds with its clock.
        clock.reset();
        QCOMPARE(held.use_count(), 1);
    }

    void workerTimersRunOnTheirOwnThread_data()
    {
        QTest::addColumn<bool>("deadline");
        QTest::newRow("deadline") << true;
        QTest::newRow("repeating timer") << false;
    }

    void workerTimersRunOnTheirOwnThread()
    {
        QFETCH(bool, deadline);
        SystemClock clock;
        std::atomic<int> ticks = 0;
        std::promise<std::thread::id> ranOn;
        const auto tick = [&] {
            // Only the first tick sets the promise; setting it a second time would throw.
            if (ticks++ == 0)
                ranOn.set_value(std::this_thread::get_id());
        };
        // Declared after what tick refers to, so the timer is destroyed before those locals are.
        std::unique_ptr<Timer> timer;
        if (deadline) {
            clock.scheduleDeadline(0ms, tick);
        } else {
            timer = clock.createWorkerTimer();
            timer->setRepeating(true);
            timer->setCallback(tick);
            timer->start(1ms);
            QVERIFY(timer->isActive());
        }
        QVERIFY(ranOn.get_future().get() != std::this_thread::get_id());
        if (deadline) {
            // A barrier: a later deadline runs after the first on the same thread.
            std::promise<void> barrier;
            clock.scheduleDeadline(0ms, [&] { barrier.set_value(); });
            barrier.get_future().wait();
            QCOMPARE(int(ticks), 1);
            return;
        }
        QTRY_VERIFY(ticks >= 3);
        timer->stop();
        QVERIFY(!timer->isActive());
        // The count is taken after stop(). The 5 ms deadline then leaves room for several 1 ms
        // periods, in which a timer still running would raise it.
        const int stoppedAt = ticks;
        std::promise<void> barrier;
        clock.scheduleDeadline(5ms, [&] { barrier.set_value(); });
        barrier.get_future().wait();
        QCOMPARE(int(ticks), stoppedAt);
    }

    void destroyingAWorkerTimerWaitsForItsCallback()
    {
        SystemClock clock;
        std::promise<void> entered;
        std::promise<void> release;
        std::atomic<bool> finished = false;
        auto timer = clock.createWorkerTimer();
        timer->setCallback([&] {
            entered.set_value();
            release.get_future().wait();
            finished = true;
        });
        timer->start(0ms);
        entered.get_future().wait();
        std::thread releaser([&] { release.set_value(); });
        // Called while the callback is blocked, so the destructor has to wait until the releaser
        // thread lets it finish.
        timer.reset();
        QVERIFY(finished);
        releaser.join();
    }

    void aWorkerTimerMayDestroyItselfFromItsCallback()
    {
        SystemClock clock;
        std::promise<void> done;
        std::unique_ptr<Timer> timer = clock.createWorkerTimer();
        timer->setCallback([&] {
            // Here the destructor runs inside the callback and must not wait for it, as the
            // callback would be waiting for itself. The next line still uses the lambda's
            // captures, so the callable has to stay alive until it returns, even though its timer
            // is gone.
            timer.reset();
            done.set_value();
        });
        timer->start(0ms);
        done.get_future().wait();
        QVERIFY(!timer);
    }
};

QTEST_GUILESS_MAIN(TestWorkerTimers)
#include "tst_WorkerTimers.moc"
