/*
 * Checks a gate that numbers generations of capture work and tells whether a number is still the
 * current one. Starting a generation or invalidating the current one moves a counter on, which
 * makes earlier numbers stale. Stopping also moves it on and bars new generations for good. The
 * tests try single steps from a known state, then the stopped state, then many threads starting
 * generations at once.
 */
#include "capture/CaptureGenerationGate.h"

#include <QTest>

#include <set>
#include <thread>
#include <vector>

using namespace quenrow;

namespace {
// The action a table row applies to the gate. The two conditional ones differ in whether they pass
// the current number or an old one.
enum class Step { None, InvalidateCurrent, InvalidateIfCurrent, InvalidateIfStale, BeginStopping };
}

// Lets the enum be used as a column type in the test data.
Q_DECLARE_METATYPE(Step)

class TestCaptureGenerationGate : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void stepsAfterAGenerationBegan_data()
    {
        QTest::addColumn<Step>("step");
        QTest::addColumn<bool>("stepAnswer");
        QTest::addColumn<bool>("stillCurrent");
        QTest::addColumn<int>("counterAdvance");
        QTest::addColumn<bool>("canBeginAgain");

        QTest::newRow("nothing happens") << Step::None << false << true << 0 << true;
        QTest::newRow("invalidate current")
            << Step::InvalidateCurrent << false << false << 1 << true;
        QTest::newRow("invalidate if current, current")
            << Step::InvalidateIfCurrent << true << false << 1 << true;
        // An old number must change nothing: the answer is false, the counter stays and the newer
        // generation remains current.
        QTest::newRow("invalidate if current, stale")
            << Step::InvalidateIfStale << false << true << 0 << true;
        // Moves the counter like an invalidation does, but no generation can begin afterwards.
        QTest::newRow("begin stopping") << Step::BeginStopping << false << false << 1 << false;
    }

    void stepsAfterAGenerationBegan()
    {
        QFETCH(Step, step);
        QFETCH(bool, stepAnswer);
        QFETCH(bool, stillCurrent);
        QFETCH(int, counterAdvance);
        QFETCH(bool, canBeginAgain);

        CaptureGenerationGate gate;
        // Numbers start at 1. Beginning the second generation is enough to make the first one
        // stale.
        const auto stale = gate.beginGeneration();
        const auto generation = gate.beginGeneration();
        QCOMPARE(stale, std::optional<std::uint64_t>(1));
        QCOMPARE(generation, std::optional<std::uint64_t>(2));
        QVERIFY(gate.isCurrent(*generation));
        QVERIFY(!gate.isCurrent(*stale));

        // Stays false for the steps that return nothing, which is why their rows expect false.
        bool answer = false;
        switch (step) {
        case Step::None:
            break;
        case Step::InvalidateCurrent:
            gate.invalidateCurrentGeneration();
            break;
        case Step::InvalidateIfCurrent:
            answer = gate.invalidateIfCurrent(*generation);
            break;
        case Step::InvalidateIfStale:
            answer = gate.invalidateIfCurrent(*stale);
            break;
        case Step::BeginStopping:
            gate.beginStopping();
            break;
        }

        QCOMPARE(answer, stepAnswer);
        QCOMPARE(gate.isCurrent(*generation), stillCurrent);
        // From generation 2 an invalidation leads to 3, and a refused one leaves 2.
        QCOMPARE(gate.generation(), *generation + counterAdvance);
        const auto next = gate.beginGeneration();
        QCOMPARE(next.has_value(), canBeginAgain);
        if (next) {
            QVERIFY(gate.isCurrent(*next));
            QVERIFY(!gate.isCurrent(*generation));
        }
    }

    void stoppingIsFinal()
    {
        CaptureGenerationGate gate;
        gate.beginStopping();
        const auto counter = gate.generation();
        // Even the number equal to the counter is not current once the gate is stopping.
        QVERIFY(!gate.isCurrent(counter));
        QVERIFY(!gate.invalidateIfCurrent(counter));
        QCOMPARE(gate.generation(), counter);
        // Still advances, so a late item tagged with the old counter stays dropped.
        gate.invalidateCurrentGeneration();
        QCOMPARE(gate.generation(), counter + 1);
        // Moving the counter on does not bring the gate back to life.
        QVERIFY(!gate.isCurrent(gate.generation()));
        QVERIFY(!gate.beginGeneration());
        QVERIFY(gate.isStopping());
    }

    void concurrentGenerationsAreAllDistinct()
    {
        CaptureGenerationGate gate;
        constexpr int threads = 4;
        constexpr int perThread = 2000;
        std::vector<std::vector<std::uint64_t>> issued(threads);
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            // The thread index is copied because the loop goes on changing it. Each worker fills
            // its own list, so the gate is the one thing they compete for.
            workers.emplace_back([&, t] {
                for (int i = 0; i < perThread; ++i)
                    issued[t].push_back(*gate.beginGeneration());
            });
        }
        for (auto &worker : workers)
            worker.join();
        std::set<std::uint64_t> all;
        for (const auto &list : issued)
            all.insert(list.begin(), list.end());
        // A number handed out twice would fall together in the set and leave fewer than 4 * 2000 =
        // 8000.
        QCOMPARE(int(all.size()), threads * perThread);
        // With 8000 distinct numbers and the counter at 8000, none was skipped either.
        QCOMPARE(gate.generation(), std::uint64_t(threads * perThread));
    }
};

QTEST_GUILESS_MAIN(TestCaptureGenerationGate)
#include "tst_CaptureGenerationGate.moc"
