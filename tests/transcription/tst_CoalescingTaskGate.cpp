/*
 * Drives a CoalescingTaskGate with int keys on a hand-moved clock and checks who shares a flight,
 * who waits for one, and when a drain answers. Fixture::run hands the gate an operation that
 * sleeps in virtual time and notes its life in a Run, while the returned Outcome stays empty until
 * the gate answers that caller. The tests start their callers first, move time with
 * Fixture::advance, then compare Outcome and Run: the one tells what a caller received, the other
 * whether its own operation ran at all.
 */
#include "TaskResult.h"
#include "VirtualTime.h"
#include "base/ManualClock.h"
#include "transcription/CoalescingTaskGate.h"

#include <QTest>

using namespace quenrow;
using namespace std::chrono_literals;
using quenrow::test::settle;
using quenrow::test::startTask;
using quenrow::test::virtualSleep;

namespace {

using Gate = CoalescingTaskGate<int, QString>;
using Outcome = std::shared_ptr<std::optional<Gate::Result>>;

// One operation's life, as the test sees it.
struct Run
{
    // Uptime starts at zero here, so -1 ms cannot be mistaken for a real start or end and stands
    // for "has not happened".
    std::chrono::milliseconds startedAt {-1};
    std::chrono::milliseconds endedAt {-1};
    bool sawCancel = false;
};

QCoro::Task<QString> timedOperation(ManualClock &clock, std::chrono::milliseconds duration,
                                    QString value, std::shared_ptr<Run> run,
                                    std::shared_ptr<CancelToken> cancel)
{
    // The token is read after the sleep and does not shorten it, so a cancelled operation still
    // takes its full duration and returns its value.
    run->startedAt = clock.uptime();
    auto sleeping = virtualSleep(clock, duration);
    co_await std::move(sleeping);
    run->endedAt = clock.uptime();
    run->sawCancel = cancel->isCancelled();
    co_return value;
}

struct Fixture
{
    // Must stay above the gate: members are built in declaration order and the gate's initialiser
    // uses the clock.
    ManualClock clock;
    Gate gate {clock};

    Outcome run(int key, std::chrono::milliseconds duration, const QString &value,
                std::shared_ptr<Run> record)
    {
        // The closure keeps `this` and the operation holds the clock by reference, so the fixture
        // has to outlive a running flight. The record is shared, which lets the test read it while
        // the operation is still suspended.
        return startTask(gate.run(key, [this, duration, value, record](auto cancel) {
            return timedOperation(clock, duration, value, record, std::move(cancel));
        }));
    }

    void advance(std::chrono::milliseconds by)
    {
        // Moving the clock comes first; settling then lets the work that became due run before the
        // test checks anything.
        clock.advance(by);
        settle();
    }
    std::chrono::milliseconds now() const { return clock.uptime(); }
};

} // namespace

class CoalescingTaskGateTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void callersOfOneKeyShareOneFlight()
    {
        Fixture f;
        const auto first = std::make_shared<Run>();
        const auto second = std::make_shared<Run>();
        const Outcome a = f.run(1, 10s, QStringLiteral("a"), first);
        const Outcome b = f.run(1, 10s, QStringLiteral("b"), second);
        // The count covers the caller that started the flight as well as the one that joined it.
        QCOMPARE(f.gate.pendingCounts().value(1), 2);
        f.advance(10s);
        QVERIFY(a->has_value() && b->has_value());
        QCOMPARE((*a)->value, QStringLiteral("a"));
        QCOMPARE((*b)->value, QStringLiteral("a"));
        QVERIFY(!(*a)->joinedExisting);
        QVERIFY((*b)->joinedExisting);
        QCOMPARE(second->startedAt, -1ms); // never ran
        QVERIFY(f.gate.pendingCounts().isEmpty());
        QVERIFY(!f.gate.hasFlight());
    }

    void otherKeysWaitAndThenRunTheirOwn()
    {
        // A(1) runs; B(2) and then C(1) arrive: C joins A at once, B runs after A.
        Fixture f;
        const auto runA = std::make_shared<Run>();
        const auto runB = std::make_shared<Run>();
        const auto runC = std::make_shared<Run>();
        const Outcome a = f.run(1, 10s, QStringLiteral("a"), runA);
        const Outcome b = f.run(2, 10s, QStringLiteral("b"), runB);
        const Outcome c = f.run(1, 10s, QStringLiteral("c"), runC);
        settle();
        QCOMPARE(runB->startedAt, -1ms);

        f.advance(10s);
        QVERIFY(a->has_value() && c->has_value());
        QVERIFY(!b->has_value());
        QCOMPARE((*c)->value, QStringLiteral("a"));
        QVERIFY((*c)->joinedExisting);
        QCOMPARE(runC->startedAt, -1ms);
        // B starts at the very moment A ends, 10 s, and so ends at 20 s. C's arrival after B did
        // not push B back.
        QCOMPARE(runB->startedAt, 10s);
        QVERIFY(!f.gate.pendingCounts().contains(1));

        f.advance(10s);
        QVERIFY(b->has_value());
        QCOMPARE((*b)->value, QStringLiteral("b"));
        QVERIFY(!(*b)->joinedExisting);
        QCOMPARE(runB->endedAt, 20s);
        QVERIFY(f.gate.pendingCounts().isEmpty());
    }

    void drainWithALimitAnswersFalseWhileTheFlightGoesOn()
    {
        Fixture f;
        const auto record = std::make_shared<Run>();
        const Outcome caller = f.run(1, 20s, QStringLiteral("v"), record);
        // The flight lasts 20 s, so a 15 s limit runs out 5 s early and the drain answers false
        // without touching the flight.
        const auto limited = startTask(f.gate.drain(1, 15s));
        f.advance(15s);
        QVERIFY(limited->has_value());
        QCOMPARE(**limited, false);
        QVERIFY(!caller->has_value());

        const auto unlimited = startTask(f.gate.drain(1));
        // 15 s + 4.999 s = 19.999 s, one millisecond short of the flight's end; the next step
        // reaches 20 s exactly.
        f.advance(4999ms);
        QVERIFY(!*unlimited);
        f.advance(1ms);
        QVERIFY(*unlimited);
        QVERIFY(caller->has_value());
        QCOMPARE((*caller)->value, QStringLiteral("v"));
        QVERIFY(!record->sawCancel);
    }

    void drainOfAnIdleKeyAnswersAtOnce()
    {
        Fixture f;
        // There is no advance or settle after these calls, so both drains have to finish while
        // they are being started.
        const auto limited = startTask(f.gate.drain(7, 15s));
        const auto unlimited = startTask(f.gate.drain(7));
        QVERIFY(limited->has_value() && **limited);
        QVERIFY(*unlimited);
    }

    void drainCountsCallersWaitingForAnotherKey()
    {
        Fixture f;
        const Outcome a = f.run(1, 10s, QStringLiteral("a"), std::make_shared<Run>());
        const Outcome b = f.run(2, 10s, QStringLiteral("b"), std::make_shared<Run>());
        // Key 2 has a waiting caller but no flight yet. The drain must outlast key 1's flight and
        // then key 2's own, ending at 20 s.
        const auto drained = startTask(f.gate.drain(2));
        f.advance(10s);
        QVERIFY(!*drained); // B only now runs its own
        f.advance(10s);
        QVERIFY(*drained);
        QVERIFY(b->has_value());
    }

    void waitersResumeOnceInRegistrationOrder()
    {
        Fixture f;
        const Outcome caller = f.run(1, 20s, QStringLiteral("v"), std::make_shared<Run>());
        QStringList order;
        int resumptions = 0;
        // The coroutine reaches `order`, `resumptions` and the fixture through the closure, so
        // `waiter` must live until the last one has finished; name and limit are copied into the
        // coroutine itself.
        const auto waiter = [&](QString name,
                                std::optional<std::chrono::milliseconds> limit) -> QCoro::Task<> {
            bool drained = true;
            if (limit) {
                auto waiting = f.gate.drain(1, *limit);
                drained = co_await std::move(waiting);
            } else {
                auto waiting = f.gate.drain(1);
                co_await std::move(waiting);
            }
            ++resumptions;
            order.append(name + (drained ? QStringLiteral(":true") : QStringLiteral(":false")));
        };
        // A task runs up to its first suspension when called, so these three calls fix the
        // registration order.
        auto early = waiter(QStringLiteral("early"), 5s);
        auto first = waiter(QStringLiteral("first"), 30s);
        auto second = waiter(QStringLiteral("second"), std::nullopt);
        f.advance(5s);
        QCOMPARE(order, QStringList {QStringLiteral("early:false")});
        // At 5 s + 15 s = 20 s the flight ends, before the 30 s limit, so "first" reports true.
        f.advance(15s);
        QCOMPARE(order,
                 (QStringList {QStringLiteral("early:false"), QStringLiteral("first:true"),
                               QStringLiteral("second:true")}));
        // The 30 s limit passes after the key drained: nothing is resumed again.
        f.advance(20s);
        QCOMPARE(resumptions, 3);
        QVERIFY(caller->has_value());
    }

    void cancellationReachesOnlyTheRunningKey()
    {
        Fixture f;
        const auto runA = std::make_shared<Run>();
        const auto runB = std::make_shared<Run>();
        const Outcome a = f.run(1, 10s, QStringLiteral("a"), runA);
        const Outcome b = f.run(2, 10s, QStringLiteral("b"), runB);
        QVERIFY(!f.gate.cancelActiveFlight(2)); // only waiting
        QVERIFY(!f.gate.cancelActiveFlight(3));
        QVERIFY(f.gate.cancelActiveFlight(1));
        // Cancelling sets the token and no more here, so the flight still needs its 10 s.
        f.advance(10s);
        // A cancelled flight still hands its value to its callers.
        QVERIFY(a->has_value());
        QCOMPARE((*a)->value, QStringLiteral("a"));
        QVERIFY(runA->sawCancel);
        f.advance(10s);
        QVERIFY(b->has_value());
        // A's cancel must not carry over to the flight that follows it.
        QVERIFY(!runB->sawCancel);
        QVERIFY(f.gate.pendingCounts().isEmpty());
    }

    void anOperationThatFinishesWithoutSuspendingStillAnswersEveryone()
    {
        Fixture f;
        const Outcome quick = f.run(1, 0ms, QStringLiteral("q"), std::make_shared<Run>());
        // This operation has no suspension point. The checks below ask for an answer to both
        // callers and an empty gate, not for a particular value.
        const auto immediate = startTask(
            f.gate.run(1, [](auto) -> QCoro::Task<QString> { co_return QStringLiteral("now"); }));
        f.advance(0ms);
        QVERIFY(quick->has_value() && immediate->has_value());
        QVERIFY(f.gate.pendingCounts().isEmpty());
        QVERIFY(!f.gate.hasFlight());
    }
};

QTEST_GUILESS_MAIN(CoalescingTaskGateTest)
#include "tst_CoalescingTaskGate.moc"
