/*
 * Checks that a SerialQueue runs its blocks one after another, in the order they were queued, on a
 * worker thread, and that waiting, results, exceptions and teardown keep to that order. Blocks
 * capture test locals by reference, so a test has to wait for them, through a sync, a drain or the
 * queue's destructor, before it reads or loses those locals. Where the order itself is in
 * question, a block is held at a promise until the test lets it go, so the outcome does not hang
 * on timing.
 */
#include "base/SerialQueue.h"

#include <QTest>
#include <QThread>
#include <qcoro/qcorotask.h>

#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

using namespace quenrow;

namespace {

// What ran, in the order it ran, from any thread.
class Trail
{
public:
    void add(const QString &step)
    {
        const std::lock_guard lock(m_mutex);
        m_steps << step;
    }
    QStringList steps() const
    {
        const std::lock_guard lock(m_mutex);
        return m_steps;
    }

private:
    // Mutable so that the const steps() can lock it. Blocks add steps on the worker and a test may
    // add its own from the main thread, so both methods take the lock.
    mutable std::mutex m_mutex;
    QStringList m_steps;
};

} // namespace

class TestSerialQueue : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void labelDropsTheLastComponentOfTheApplicationId_data();
    void labelDropsTheLastComponentOfTheApplicationId();
    void blocksRunOneAtATimeInOrderOnOneWorker();
    void syncReturnsTheValueAndRethrows();
    void syncFromItsOwnBlockRunsInPlace();
    void drainWaitsForEarlierBlocksOnly();
    void runHandsTheValueBackToTheCallingThread();
    void destructionRunsWhatIsStillQueued();
};

void TestSerialQueue::labelDropsTheLastComponentOfTheApplicationId_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QString>("label");
    QTest::newRow("writer") << ".audio-writer.mic.wav"
                            << "org.quenrow.audio-writer.mic.wav";
    QTest::newRow("lane") << ".mic-processing"
                          << "org.quenrow.mic-processing";
}

void TestSerialQueue::labelDropsTheLastComponentOfTheApplicationId()
{
    QFETCH(QString, suffix);
    QFETCH(QString, label);
    // The suffix brings its own leading dot: ".mic-processing" becomes
    // "org.quenrow.mic-processing".
    QCOMPARE(SerialQueue::labelFor(suffix), label);
    const SerialQueue queue(SerialQueue::labelFor(suffix));
    QCOMPARE(queue.label(), label);
}

void TestSerialQueue::blocksRunOneAtATimeInOrderOnOneWorker()
{
    SerialQueue queue(QStringLiteral("test.order"));
    constexpr int count = 2000;
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    int running = 0;
    bool overlapped = false;
    // The blocks touch unguarded state: only one at a time may run (ASan/TSan-clean
    // only if the queue serialises them).
    for (int i = 0; i < count; ++i) {
        queue.async([&, i] {
            // A block that runs alone takes running from 0 to 1 and back to 0. A second one inside
            // that span would make it 2 and set overlapped, which then stays set.
            overlapped = overlapped || ++running > 1;
            order.push_back(i);
            threads.push_back(std::this_thread::get_id());
            --running;
        });
    }
    // All blocks have finished once this returns, so the plain locals can be read without a lock.
    // They are also destroyed before the queue, which is declared first.
    queue.drainBlocking();
    QVERIFY(!overlapped);
    QCOMPARE(int(order.size()), count);
    for (int i = 0; i < count; ++i)
        QCOMPARE(order[size_t(i)], i);
    QVERIFY(threads.front() != std::this_thread::get_id());
    QVERIFY(std::all_of(threads.begin(), threads.end(),
                        [&](std::thread::id id) { return id == threads.front(); }));
}

void TestSerialQueue::syncReturnsTheValueAndRethrows()
{
    SerialQueue queue(QStringLiteral("test.sync"));
    bool earlierRan = false;
    queue.async([&] { earlierRan = true; });
    // This block is queued behind the async one, so 42 proves that the earlier block had run; -1
    // would mean it was overtaken.
    QCOMPARE(queue.sync([&] { return earlierRan ? 42 : -1; }), 42);
    QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                             queue.sync([]() -> int { throw std::runtime_error("no"); }));
    QVERIFY(!queue.isCurrent());
    QVERIFY(queue.sync([&] { return queue.isCurrent(); }));
}

void TestSerialQueue::syncFromItsOwnBlockRunsInPlace()
{
    SerialQueue queue(QStringLiteral("test.nested"));
    // The inner sync is called on the worker itself. If it were queued, it would wait for the
    // outer block, which is waiting for it, and neither would end. Run in place it gives 7, and
    // the outer block makes that 8.
    const int inner = queue.sync([&] { return queue.sync([] { return 7; }) + 1; });
    QCOMPARE(inner, 8);
}

void TestSerialQueue::drainWaitsForEarlierBlocksOnly()
{
    SerialQueue queue(QStringLiteral("test.drain"));
    Trail trail;
    std::promise<void> releaseFirst;
    std::promise<void> releaseLast;
    // share() makes the future copyable, so the block that captures it can be copied too.
    queue.async([&, gate = releaseFirst.get_future().share()] {
        gate.wait();
        trail.add("first");
    });
    queue.async([&] { trail.add("second"); });
    // Asked for between "second" and "later", so it covers the first two blocks alone. "later"
    // stays at its gate until after the wait below; a drain that counted it would never finish.
    QCoro::Task<> drained = queue.drain();
    queue.async([&, gate = releaseLast.get_future().share()] {
        gate.wait();
        trail.add("later");
    });

    releaseFirst.set_value();
    QCoro::waitFor(std::move(drained));
    trail.add("drained");
    releaseLast.set_value();
    queue.drainBlocking();
    QCOMPARE(trail.steps(), QStringList({"first", "second", "drained", "later"}));
}

void TestSerialQueue::runHandsTheValueBackToTheCallingThread()
{
    SerialQueue queue(QStringLiteral("test.run"));
    auto hop = [&]() -> QCoro::Task<QString> {
        // The block runs on the worker, but the coroutine must resume on the thread that awaited
        // it, which the next line checks. The second run shows that an exception thrown on the
        // worker comes out of co_await.
        const bool onWorker = co_await queue.run([&] { return queue.isCurrent(); });
        const bool backHome = QThread::currentThread() == qApp->thread();
        try {
            co_await queue.run([]() -> int { throw std::runtime_error("failed"); });
        } catch (const std::runtime_error &error) {
            co_return QStringLiteral("%1 %2 %3").arg(onWorker).arg(backHome).arg(error.what());
        }
        co_return QStringLiteral("no exception");
    };
    QCOMPARE(QCoro::waitFor(hop()), QStringLiteral("1 1 failed"));
}

void TestSerialQueue::destructionRunsWhatIsStillQueued()
{
    // Declared outside the inner scope so that it outlives the queue, whose destructor still runs
    // blocks that write to it.
    Trail trail;
    {
        SerialQueue queue(QStringLiteral("test.teardown"));
        std::promise<void> release;
        queue.async([&, gate = release.get_future().share()] {
            gate.wait();
            trail.add("first");
        });
        queue.async([&] { trail.add("second"); });
        release.set_value();
    }
    QCOMPARE(trail.steps(), QStringList({"first", "second"}));
}

QTEST_GUILESS_MAIN(TestSerialQueue)
#include "tst_SerialQueue.moc"
