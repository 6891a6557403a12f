#include "speech/ThreadPool.h"

#include <QTest>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace quenrow::speech;

class TestThreadPool : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Every index is handed out exactly once, in contiguous parts, across many calls in a
    // row with part counts that shrink and grow (a worker left over from a small call must
    // not run a part of the next one).
    void coversEveryIndexOnce_data()
    {
        QTest::addColumn<int>("threads");
        QTest::newRow("one") << 1;
        QTest::newRow("three") << 3;
        QTest::newRow("eight") << 8;
    }
    void coversEveryIndexOnce()
    {
        QFETCH(int, threads);
        ThreadPool pool(threads);
        QCOMPARE(pool.size(), threads);
        for (int round = 0; round < 2000; ++round) {
            const std::size_t count = static_cast<std::size_t>((round * 7) % 23);
            std::vector<std::atomic<int>> hits(count);
            std::atomic<int> calls = 0, badRanges = 0;
            pool.parallelFor(count, [&](std::size_t begin, std::size_t end) {
                if (begin >= end || end > count) {
                    ++badRanges;
                    return;
                }
                ++calls;
                for (std::size_t i = begin; i < end; ++i)
                    ++hits[i];
            });
            QCOMPARE(badRanges.load(), 0);
            for (std::size_t i = 0; i < count; ++i)
                QCOMPARE(hits[i].load(), 1);
            QVERIFY(calls.load() <= threads);
        }
    }

    // One index at a time: each exactly once, calls mixed with ranged ones, and counts past
    // the most parts a call can have (indices then share parts).
    void eachIndexOnce_data() { coversEveryIndexOnce_data(); }
    void eachIndexOnce()
    {
        QFETCH(int, threads);
        ThreadPool pool(threads);
        for (const std::size_t count : {0, 1, 5, 23, 1000, 70000}) {
            std::vector<std::atomic<int>> hits(count);
            std::atomic<int> outside = 0;
            pool.parallelForEach(count, [&](std::size_t index) {
                if (index >= count)
                    ++outside;
                else
                    ++hits[index];
            });
            QCOMPARE(outside.load(), 0);
            for (std::size_t i = 0; i < count; ++i)
                QCOMPARE(hits[i].load(), 1);
            std::atomic<int> total = 0;
            pool.parallelFor(count, [&](std::size_t begin, std::size_t end) {
                total += static_cast<int>(end - begin);
            });
            QCOMPARE(std::size_t(total.load()), count);
        }
    }

    // Threads that went to sleep between calls wake for the next one, and a pool whose
    // threads sleep shuts down.
    void wakesAfterSleepingAndStops()
    {
        ThreadPool pool(4);
        for (int round = 0; round < 3; ++round) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            std::atomic<int> total = 0;
            pool.parallelFor(100, [&](std::size_t begin, std::size_t end) {
                total += static_cast<int>(end - begin);
            });
            QCOMPARE(total.load(), 100);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    // A part that throws, on a pool thread or the caller's, leaves the call only once every
    // other part is done; the exception reaches the caller and the pool stays usable.
    void throwingPartReachesTheCaller()
    {
        ThreadPool pool(4);
        for (std::size_t thrower = 0; thrower < 4; ++thrower) {
            std::vector<std::atomic<int>> done(4);
            bool caught = false;
            try {
                pool.parallelFor(4, [&](std::size_t begin, std::size_t end) {
                    if (begin == thrower)
                        throw std::runtime_error("part failed");
                    // Slow enough that the thrower finishes first.
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                    for (std::size_t i = begin; i < end; ++i)
                        ++done[i];
                });
            } catch (const std::runtime_error &) {
                caught = true;
            }
            QVERIFY(caught);
            for (std::size_t i = 0; i < 4; ++i)
                QCOMPARE(done[i].load(), i == thrower ? 0 : 1);
        }
        std::atomic<int> total = 0;
        pool.parallelFor(100, [&](std::size_t begin, std::size_t end) {
            total += static_cast<int>(end - begin);
        });
        QCOMPARE(total.load(), 100);
    }
};

QTEST_GUILESS_MAIN(TestThreadPool)
#include "tst_ThreadPool.moc"
