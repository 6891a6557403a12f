/*
 * Checks that a CaptureProcessingLane runs a queued block only if the generation it was queued
 * with is still current on its gate, and that drain() waits for the blocks queued before it. The
 * tests rely on the lane's order: a LaneHold blocks it first, so the gate can be changed or more
 * work queued while later blocks wait. Releasing the hold lets the lane go on, and waiting for
 * drain() makes the outcome readable.
 */
#include "capture/CaptureProcessingLane.h"

#include <QTest>
#include <qcoro/qcorotask.h>

#include <atomic>
#include <future>
#include <mutex>

using namespace quenrow;

namespace {

// Holds the lane on a block of its own gate until released, so that the test can
// change its gate while later blocks wait their turn.
class LaneHold
{
public:
    explicit LaneHold(CaptureProcessingLane &lane)
    {
        auto gate = std::make_shared<CaptureGenerationGate>();
        const auto generation = gate->beginGeneration();
        // The block waits on a shared future because that can be copied along with the lambda,
        // which a plain std::future would forbid.
        lane.enqueue(std::move(gate), *generation,
                     [released = m_release.get_future().share()] { released.wait(); });
    }
    ~LaneHold() { release(); }
    void release()
    {
        // A second set_value() would throw, and the destructor calls release() again after an
        // explicit one, so the exchange lets just the first call through.
        if (!m_released.exchange(true))
            m_release.set_value();
    }

private:
    std::promise<void> m_release;
    std::atomic<bool> m_released = false;
};

} // namespace

class TestCaptureProcessingLane : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void labelNamesTheMicrophoneLane();
    void blockRunsOnlyWhileItsGenerationIsCurrent_data();
    void blockRunsOnlyWhileItsGenerationIsCurrent();
    void drainReturnsAfterEveryEarlierBlock();
};

void TestCaptureProcessingLane::labelNamesTheMicrophoneLane()
{
    const CaptureProcessingLane lane;
    QCOMPARE(lane.label(), QStringLiteral("org.quenrow.mic-processing"));
}

void TestCaptureProcessingLane::blockRunsOnlyWhileItsGenerationIsCurrent_data()
{
    QTest::addColumn<QString>("change"); // what happens to the gate while the block waits
    QTest::addColumn<bool>("runs");

    QTest::newRow("nothing changes") << "" << true;
    QTest::newRow("generation invalidated") << "invalidate" << false;
    QTest::newRow("stale generation invalidated") << "invalidateStale" << true;
    QTest::newRow("newer generation begun") << "begin" << false;
    QTest::newRow("recording stopping") << "stop" << false;
}

void TestCaptureProcessingLane::blockRunsOnlyWhileItsGenerationIsCurrent()
{
    QFETCH(QString, change);
    QFETCH(bool, runs);
    CaptureProcessingLane lane;
    auto gate = std::make_shared<CaptureGenerationGate>();
    // Beginning the second generation makes this one stale, which the "invalidateStale" row needs:
    // invalidating it must leave the newer one running.
    const auto stale = gate->beginGeneration();
    const auto generation = gate->beginGeneration();
    QVERIFY(stale && generation);

    std::atomic<bool> ran = false;
    {
        // The hold ends with this scope, after the gate was changed. Were it still there at the
        // drain below, that wait could not end.
        LaneHold hold(lane);
        lane.enqueue(gate, *generation, [&] { ran = true; });
        if (change == "invalidate")
            gate->invalidateCurrentGeneration();
        else if (change == "invalidateStale")
            QVERIFY(!gate->invalidateIfCurrent(*stale));
        else if (change == "begin")
            QVERIFY(gate->beginGeneration());
        else if (change == "stop")
            gate->beginStopping();
    }
    QCoro::waitFor(lane.drain());
    QCOMPARE(ran.load(), runs);
}

void TestCaptureProcessingLane::drainReturnsAfterEveryEarlierBlock()
{
    CaptureProcessingLane lane;
    auto gate = std::make_shared<CaptureGenerationGate>();
    const auto generation = gate->beginGeneration();
    std::mutex mutex;
    QStringList trail;
    const auto note = [&](const QString &step) {
        const std::lock_guard lock(mutex);
        trail << step;
    };

    auto hold = std::make_unique<LaneHold>(lane);
    for (int i = 0; i < 3; ++i)
        lane.enqueue(gate, *generation, [&, i] { note(QStringLiteral("block %1").arg(i)); });
    // Asked for while the first hold is on, so it covers the three blocks but not "later", which a
    // second hold keeps back until "drained" is noted.
    QCoro::Task<> drained = lane.drain();
    LaneHold later(lane);
    lane.enqueue(gate, *generation, [&] { note(QStringLiteral("later")); });

    hold->release();
    QCoro::waitFor(std::move(drained));
    note(QStringLiteral("drained"));
    later.release();
    QCoro::waitFor(lane.drain());
    const std::lock_guard lock(mutex);
    QCOMPARE(trail, QStringList({"block 0", "block 1", "block 2", "drained", "later"}));
}

QTEST_GUILESS_MAIN(TestCaptureProcessingLane)
#include "tst_CaptureProcessingLane.moc"
