/*
 * Checks how capture start waits for its first buffer and how a running capture notices that
 * buffers have stopped. CaptureReadinessSignal is tested on real time and threads: wait() ends as
 * ready, cancelled or timed out. MicCallbackMonitor is driven by a ManualClock, so minutes pass
 * within one advance() call: once armed it checks at intervals, compares the time since the last
 * buffer with a limit, and reports at most one stall. The liveness state behind that comparison is
 * also tested alone with raw nanosecond values.
 */
#include "base/ManualClock.h"
#include "capture/CaptureReadinessSignal.h"
#include "capture/MicCallbackMonitor.h"

#include <QTest>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

using namespace quenrow;
using namespace std::chrono_literals;
using Kind = CaptureReadinessOutcome::Kind;

class TestMicReadinessAndWatchdog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The rows fix the order of precedence: a recorded mark beats the predicate, and the predicate
    // beats the deadline. Outcomes other than ready carry generation 0.
    void waitWithoutBlocking_data()
    {
        QTest::addColumn<QList<int>>("marks");
        QTest::addColumn<double>("timeout");
        QTest::addColumn<bool>("predicate");
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<int>("generation");
        const double nan = std::numeric_limits<double>::quiet_NaN();
        QTest::newRow("ready wins over a true predicate")
            << QList<int>({7}) << 0.0 << true << Kind::ready << 7;
        QTest::newRow("ready wins over a long deadline")
            << QList<int>({7}) << 3600.0 << false << Kind::ready << 7;
        // The first generation is kept: marking 7 and then 9 reports 7.
        QTest::newRow("first mark wins") << QList<int>({7, 9}) << 0.0 << false << Kind::ready << 7;
        QTest::newRow("zero timeout") << QList<int>() << 0.0 << false << Kind::timedOut << 0;
        // The predicate is asked even when there is no time to wait, so a cancellation is not
        // reported as a timeout.
        QTest::newRow("zero timeout, cancelled")
            << QList<int>() << 0.0 << true << Kind::cancelled << 0;
        QTest::newRow("negative timeout") << QList<int>() << -1.0 << false << Kind::timedOut << 0;
        QTest::newRow("timeout not a number, cancelled")
            << QList<int>() << nan << true << Kind::cancelled << 0;
        QTest::newRow("cancelled before a long wait")
            << QList<int>() << 3600.0 << true << Kind::cancelled << 0;
    }

    void waitWithoutBlocking()
    {
        QFETCH(QList<int>, marks);
        QFETCH(double, timeout);
        QFETCH(bool, predicate);
        QFETCH(Kind, kind);
        QFETCH(int, generation);

        // A poll interval longer than the test timeout: any blocking would show.
        CaptureReadinessSignal signal(std::chrono::hours(1));
        // Marks are set before wait() starts, so a buffer that arrives early must be remembered
        // and not only wake a current waiter.
        for (int mark : marks)
            signal.markReady(std::uint64_t(mark));
        QCOMPARE(signal.hasObservedBuffer(), !marks.isEmpty());
        const auto outcome = signal.wait(timeout, [&] { return predicate; });
        QCOMPARE(outcome.kind, kind);
        QCOMPARE(outcome.configurationGeneration, std::uint64_t(generation));
    }

    void waitEndsOnAnotherThreadsEvent_data()
    {
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<Kind>("kind");
        QTest::newRow("first buffer") << false << Kind::ready;
        QTest::newRow("predicate turns true") << true << Kind::cancelled;
    }

    void waitEndsOnAnotherThreadsEvent()
    {
        QFETCH(bool, cancel);
        QFETCH(Kind, kind);
        CaptureReadinessSignal signal;
        std::atomic<bool> cancelled = false;
        std::atomic<bool> waiting = false;
        // Spins until the predicate has been asked once, so the event comes after wait() has
        // begun. If wait() never asked the predicate, this thread would not end and join() would
        // hang.
        std::thread other([&] {
            while (!waiting)
                std::this_thread::yield();
            // Nothing notifies the signal of this change; it is seen only when wait() asks the
            // predicate again.
            if (cancel)
                cancelled = true;
            else
                signal.markReady(3);
        });
        // The 600 seconds are only an upper bound; a passing run ends on the other thread's event.
        const auto outcome = signal.wait(600, [&] {
            waiting = true;
            return bool(cancelled);
        });
        // Joins before the checks, because a failing QCOMPARE returns early and destroying a
        // thread that is still joinable terminates the program.
        other.join();
        QCOMPARE(outcome.kind, kind);
        QCOMPARE(outcome.configurationGeneration, std::uint64_t(cancel ? 0 : 3));
    }

    void waitTimesOut()
    {
        CaptureReadinessSignal signal(5ms);
        int polls = 0;
        // 20 ms in slices of 5 ms leaves room for about four polls; the check below asks for only
        // two, since real sleeps can overrun. The comma counts the poll and then answers false.
        const auto outcome = signal.wait(0.02, [&] { return ++polls, false; });
        QCOMPARE(outcome.kind, Kind::timedOut);
        QVERIFY2(polls >= 2, "the predicate is asked again after every slice");
    }

    void watchdog_data()
    {
        QTest::addColumn<int>("armAt");
        QTest::addColumn<QList<int>>("buffersAt");
        QTest::addColumn<int>("until");
        QTest::addColumn<QList<int>>("stallsAt");

        QTest::newRow("no buffer stalls at the first check from 5 s")
            << 0 << QList<int>() << 20000 << QList<int>({5000});
        // Checks run every second from the moment of arming, not on whole seconds of the clock:
        // 300 + 5 * 1000 = 5300.
        QTest::newRow("armed off the second grid")
            << 300 << QList<int>() << 20000 << QList<int>({5300});
        // Arming does not reset the reference when a buffer was already seen. Checks fall at 3000,
        // 4000 and 5000, and the last is 5 s after the buffer at 0.
        QTest::newRow("a buffer before arming is the reference")
            << 2000 << QList<int>({0}) << 20000 << QList<int>({5000});
        // The widest gap is 13999 - 9000 = 4999 ms, and the run ends 4900 ms after the last
        // buffer.
        QTest::newRow("buffers under 5 s apart never stall")
            << 0 << QList<int>({4900, 9000, 13999, 18100}) << 23000 << QList<int>();
        // The limit is reached at 2500 + 5000 = 7500, but the next check is at 8000.
        QTest::newRow("stall 5 s after the last buffer")
            << 0 << QList<int>({1000, 2500}) << 20000 << QList<int>({8000});
        // A monitor that came back to life would stall again at 12000, 5 s after the buffer at
        // 7000.
        QTest::newRow("buffers after a stall change nothing")
            << 0 << QList<int>({6000, 7000, 30000}) << 60000 << QList<int>({5000});
    }

    void watchdog()
    {
        QFETCH(int, armAt);
        QFETCH(QList<int>, buffersAt);
        QFETCH(int, until);
        QFETCH(QList<int>, stallsAt);

        ManualClock clock;
        QList<int> stalls;
        const auto monitor =
            MicCallbackMonitor::create([&] { stalls << int(clock.uptime().count()); }, clock);
        // Holds the timers so that they stay alive until the clock has advanced past them.
        std::vector<std::unique_ptr<Timer>> events;
        events.push_back(
            clock.singleShot(std::chrono::milliseconds(armAt), [&] { monitor->armAfterCommit(); }));
        for (int at : buffersAt) {
            events.push_back(clock.singleShot(std::chrono::milliseconds(at),
                                              [&] { monitor->recordUsableBuffer(); }));
        }
        clock.advance(std::chrono::milliseconds(until));

        QCOMPARE(stalls, stallsAt);
        // Once stalled the checks end; while healthy they keep running.
        QCOMPARE(clock.activeTimerCount(), stallsAt.isEmpty() ? 1 : 0);
        QCOMPARE(monitor->state().terminal, !stallsAt.isEmpty());
    }

    // The monitors share one clock, so each part must leave no active timer behind for the next
    // count to be right.
    void watchdogRunsOneTimerAtMost()
    {
        ManualClock clock;
        int stalls = 0;
        auto monitor = MicCallbackMonitor::create([&] { ++stalls; }, clock);
        QCOMPARE(clock.activeTimerCount(), 0);
        monitor->armAfterCommit();
        // Arming twice must not start a second series of checks.
        monitor->armAfterCommit();
        QCOMPARE(clock.activeTimerCount(), 1);
        monitor->beginStopping();
        QCOMPARE(clock.activeTimerCount(), 0);
        clock.advance(60s);
        QCOMPARE(stalls, 0);

        auto stopped = MicCallbackMonitor::create([&] { ++stalls; }, clock);
        // Stopping before arming is final too: the later arm starts nothing.
        stopped->beginStopping();
        stopped->armAfterCommit();
        QCOMPARE(clock.activeTimerCount(), 0);

        auto stalled = MicCallbackMonitor::create([&] { ++stalls; }, clock);
        stalled->armAfterCommit();
        clock.advance(5s);
        QCOMPARE(stalls, 1);
        // A stalled monitor cannot be armed again; recovery needs a new one.
        stalled->armAfterCommit();
        QCOMPARE(clock.activeTimerCount(), 0);

        // Releasing an armed monitor cancels its checks.
        auto released = MicCallbackMonitor::create([&] { ++stalls; }, clock);
        released->armAfterCommit();
        // This must drop the last owner, so a pending check may not keep the monitor alive.
        released.reset();
        QCOMPARE(clock.activeTimerCount(), 0);
        clock.advance(60s);
        QCOMPARE(stalls, 1);
    }

    void customTiming()
    {
        ManualClock clock;
        QList<int> stalls;
        // Checks come every 250 ms and the limit is 700 ms: at 500 it is not reached, at 750 it
        // is.
        const auto monitor =
            MicCallbackMonitor::create([&] { stalls << int(clock.uptime().count()); }, clock,
                                       MicCallbackMonitorTiming {250ms, 0ms, 700ms});
        monitor->armAfterCommit();
        clock.advance(5s);
        QCOMPARE(stalls, QList<int>({750}));
    }

    void livenessStateIgnoresAClockRunningBackwards()
    {
        MicCallbackLivenessState state;
        QVERIFY(state.arm(10'000'000'000));
        // The time is 9 s before arming. An unsigned difference would wrap to a huge value and
        // look like a stall.
        QVERIFY(!state.hasStalled(1'000'000'000, 5'000'000'000));
        QVERIFY(!state.hasStalled(14'999'999'999, 5'000'000'000));
        // Exactly 5 s counts as a stall, one nanosecond less does not. This call also ends the
        // state, so the next one is false despite 89 s of silence.
        QVERIFY(state.hasStalled(15'000'000'000, 5'000'000'000));
        QVERIFY(!state.hasStalled(99'000'000'000, 5'000'000'000));
    }
};

QTEST_GUILESS_MAIN(TestMicReadinessAndWatchdog)
#include "tst_MicReadinessAndWatchdog.moc"
