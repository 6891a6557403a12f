/*
 * Checks timers, wall time and cancellable sleeps, mostly on a manual clock that moves only when
 * told to. Advancing it moves wall time and uptime together and fires each due timer at its own
 * moment, while suspending moves wall time and boot timers but leaves plain timers where they
 * were. A timer lives as long as its handle, so the tests keep the handles in locals. Two tests
 * use the system clock and wait in real time.
 */
#include "base/Clock.h"
#include "base/ClockSleep.h"
#include "base/ManualClock.h"
#include "base/SystemClock.h"

#include <QElapsedTimer>
#include <QTest>

#include <memory>

using namespace quenrow;
using namespace std::chrono_literals;

class TestClock : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void timersFireInDueOrderAtTheirDueTime()
    {
        ManualClock clock;
        const QDateTime start = clock.now();
        QStringList fired;
        // Builds a callback that notes its name and the milliseconds since the start, read when it
        // fires. The name is copied because the temporary string passed in is gone by then.
        auto record = [&](const QString &name) {
            return [&, name] {
                fired << QStringLiteral("%1@%2").arg(name).arg(start.msecsTo(clock.now()));
            };
        };
        // Armed out of order on purpose: firing must follow the due time, and the two at 200 ms
        // the order in which they were armed.
        auto late = clock.singleShot(300ms, record(QStringLiteral("late")));
        auto early = clock.singleShot(100ms, record(QStringLiteral("early")));
        auto tieA = clock.singleShot(200ms, record(QStringLiteral("tieA")));
        auto tieB = clock.singleShot(200ms, record(QStringLiteral("tieB")));
        auto beyond = clock.singleShot(1000ms, record(QStringLiteral("beyond")));

        // The end of the step is inclusive, so the timer due at exactly 300 ms fires. The one at
        // 1000 ms has 700 ms left.
        clock.advance(300ms);
        QCOMPARE(fired,
                 QStringList({QStringLiteral("early@100"), QStringLiteral("tieA@200"),
                              QStringLiteral("tieB@200"), QStringLiteral("late@300")}));
        QCOMPARE(clock.now(), start.addMSecs(300));
        QVERIFY(beyond->isActive());
        QVERIFY(!early->isActive());
        QCOMPARE(clock.nextTimerIn(), std::optional(700ms));
    }

    void timerArmedByACallbackFiresWithinTheSameAdvance()
    {
        ManualClock clock;
        QList<qint64> at;
        // Lives outside the callback, since a handle local to it would be destroyed on return and
        // take the new timer with it.
        std::unique_ptr<Timer> second;
        auto first = clock.singleShot(50ms, [&] {
            at << clock.uptime().count();
            second = clock.singleShot(30ms, [&] { at << clock.uptime().count(); });
        });
        // The first timer fires with the clock at 50, so the second is due at 50 + 30 = 80, still
        // inside the step. Had the clock jumped to 100 first, it would fall due at 130.
        clock.advance(100ms);
        QCOMPARE(at, QList<qint64>({50, 80}));
        QCOMPARE(clock.uptime(), 100ms);
    }

    void repeatingTimerAndRestart()
    {
        ManualClock clock;
        int ticks = 0;
        auto timer = clock.createTimer();
        timer->setRepeating(true);
        timer->setCallback([&] { ++ticks; });
        timer->start(250ms);
        // Due at 250, 500, 750 and 1000 ms, the last one exactly at the end of the step.
        clock.advance(1000ms);
        QCOMPARE(ticks, 4);

        // Restarting moves the next firing to a full interval from now.
        clock.advance(100ms);
        timer->start(250ms);
        // Restarted at 1100 ms, the timer is due at 1350 and no longer at 1250, so 1300 brings no
        // tick and 1350 does.
        clock.advance(200ms);
        QCOMPARE(ticks, 4);
        clock.advance(50ms);
        QCOMPARE(ticks, 5);

        timer->stop();
        clock.advance(10s);
        QCOMPARE(ticks, 5);
        QCOMPARE(clock.activeTimerCount(), 0);
    }

    void destroyedTimersNeverFire()
    {
        ManualClock clock;
        int calls = 0;
        std::unique_ptr<Timer> victim = clock.singleShot(20ms, [&] { ++calls; });
        // A callback that destroys another due timer, and one that destroys itself.
        auto killer = clock.singleShot(10ms, [&] { victim.reset(); });
        std::unique_ptr<Timer> selfish;
        // Fires at 15 ms, after the killer at 10 ms has removed the victim due at 20 ms, so this
        // is the only call counted. It counts before it destroys its own timer.
        selfish = clock.singleShot(15ms, [&] {
            ++calls;
            selfish.reset();
        });
        clock.advance(50ms);
        QCOMPARE(calls, 1);
        QVERIFY(!victim);
        QVERIFY(!selfish);
    }

    void suspendMovesWallTimeButNotTimers()
    {
        ManualClock clock;
        const QDateTime start = clock.now();
        bool fired = false;
        auto timer = clock.singleShot(60s, [&] { fired = true; });
        // Wall time jumps 1800 s but the timer keeps its full 60 s, so it fires at 1800 + 60 =
        // 1860 s.
        clock.suspend(30min);
        QCOMPARE(clock.now(), start.addSecs(1800));
        QVERIFY(!fired);
        QCOMPARE(clock.nextTimerIn(), std::optional(60s));
        clock.advance(60s);
        QVERIFY(fired);
        QCOMPARE(clock.now(), start.addSecs(1860));
    }

    void bootTimersCountSuspendedTime()
    {
        ManualClock clock;
        const QDateTime start = clock.now();
        QStringList fired;
        const auto record = [&](const QString &name) {
            return [&, name] {
                fired << QStringLiteral("%1@%2").arg(name).arg(start.secsTo(clock.now()));
            };
        };
        // Boot timers go on counting through a suspend, and the plain one beside them does not.
        // The marks below are in seconds of wall time.
        auto boot = clock.createBootTimer();
        boot->setCallback(record(QStringLiteral("boot")));
        boot->start(5min);
        auto repeating = clock.createBootTimer();
        repeating->setRepeating(true);
        repeating->setCallback(record(QStringLiteral("every2")));
        repeating->start(2min);
        auto plain = clock.singleShot(5min, record(QStringLiteral("plain")));

        clock.advance(1min);
        clock.suspend(30s); // nothing falls due inside
        QVERIFY(fired.isEmpty());
        // 60 s awake and 30 s suspended make 90 s, which leaves 30 s of the repeating timer's 120.
        QCOMPARE(clock.nextTimerIn(), std::optional(30s));
        // The repeating timer fell due twice inside, the single one once: each fires
        // once, on resume.
        clock.suspend(4min);
        // The suspend ends at 90 + 240 = 330 s. By then the repeating timer has passed 120 and 240
        // and the single one 300, and they fire in that order.
        QCOMPARE(fired, (QStringList {QStringLiteral("every2@330"), QStringLiteral("boot@330")}));
        QVERIFY(!boot->isActive());
        // From the resume on, uptime and boot time move together again.
        clock.advance(2min);
        clock.advance(2min);
        // After resuming at 330 s the repeating timer counts anew, to 450 and 570. The plain one
        // had used only 60 of its 300 s, so it needs 240 more and also fires at 570.
        QCOMPARE(fired.mid(2),
                 (QStringList {QStringLiteral("every2@450"), QStringLiteral("plain@570"),
                               QStringLiteral("every2@570")}));
    }

    void sleepEndsWhenDueOrCancelled()
    {
        ManualClock clock;
        CancellationSource cancellation;
        std::optional<bool> slept;
        // The coroutine reaches its captures through this lambda object, so the lambda must be a
        // named local that outlives the sleepers it starts.
        const auto sleeper = [&](std::chrono::milliseconds interval) -> QCoro::Task<> {
            auto sleeping = sleepFor(clock, interval, cancellation.token());
            slept = co_await std::move(sleeping);
        };
        auto first = sleeper(10s);
        clock.advance(9999ms);
        // The optional stays empty while the sleeper waits. Afterwards it holds true for a sleep
        // that ran its full time and false for a cancelled one.
        QVERIFY(!slept);
        clock.advance(1ms);
        QCOMPARE(slept, std::optional(true));
        QCOMPARE(clock.activeTimerCount(), 0);

        slept.reset();
        auto second = sleeper(10s);
        QVERIFY(cancellation.cancel()); // resumes the sleeper inside cancel()
        QCOMPARE(slept, std::optional(false));
        QCOMPARE(clock.activeTimerCount(), 0);

        slept.reset();
        auto third = sleeper(10s); // already cancelled: does not wait at all
        QCOMPARE(slept, std::optional(false));
    }

    void systemBootTimerFiresOnce()
    {
        SystemClock clock;
        int calls = 0;
        qint64 firedAfter = -1;
        QElapsedTimer elapsed;
        auto timer = clock.createBootTimer();
        timer->setCallback([&] {
            ++calls;
            firedAfter = elapsed.elapsed();
        });
        // Started just before the timer, so the measured time covers the whole interval.
        elapsed.start();
        timer->start(100ms);
        QVERIFY(timer->isActive());
        QTRY_COMPARE_WITH_TIMEOUT(calls, 1, 5000);
        // It may not fire early, while the 500 ms above the due time allow for a busy machine.
        QVERIFY2(firedAfter >= 100 && firedAfter <= 600, qPrintable(QString::number(firedAfter)));
        QVERIFY(!timer->isActive());
        // A later timer as the barrier: nothing more came before it.
        bool barrier = false;
        auto later = clock.singleShot(200ms, [&] { barrier = true; });
        QTRY_VERIFY(barrier);
        QCOMPARE(calls, 1);
    }

    void advanceToReachesAWallClockMoment()
    {
        ManualClock clock;
        const QDateTime target = clock.now().addSecs(90);
        bool fired = false;
        auto timer = clock.singleShot(90s, [&] { fired = true; });
        clock.advanceTo(target);
        QVERIFY(fired);
        QCOMPARE(clock.now(), target);
    }

    void timersOutliveTheirClockSafely()
    {
        // Declared outside the block, so that both the start and the destruction below come after
        // the clock is gone.
        std::unique_ptr<Timer> timer;
        {
            ManualClock clock;
            timer = clock.singleShot(1s, [] {});
        }
        timer->start(1s); // no clock any more: does nothing, does not crash
        timer.reset();
    }

    void systemClockTimerFires()
    {
        SystemClock clock;
        // Two separate readings of the time can't match exactly, so a second of difference is
        // allowed.
        QVERIFY(qAbs(clock.now().msecsTo(QDateTime::currentDateTimeUtc())) < 1000);
        QCOMPARE(clock.now().timeSpec(), Qt::UTC);
        int calls = 0;
        auto timer = clock.singleShot(1ms, [&] { ++calls; });
        QTRY_COMPARE(calls, 1);
        QVERIFY(!timer->isActive());
    }
};

QTEST_GUILESS_MAIN(TestClock)
#include "tst_Clock.moc"
