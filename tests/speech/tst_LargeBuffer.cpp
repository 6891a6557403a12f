/*
 * Resizes a float buffer with resizeZeroed and checks the kept front part and the zeroed tail
 * separately, then checks that zeroedFloats gives an all-zero vector of the same size.
 */
#include "speech/LargeBuffer.h"

#include <QTest>

#include <algorithm>
#include <numeric>

using namespace quenrow::speech;

class TestLargeBuffer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Growing keeps what the buffer held and zeroes the rest, on either side of the size
    // from which huge pages are asked for.
    void resizeKeepsAndZeroes_data()
    {
        QTest::addColumn<qulonglong>("before");
        QTest::addColumn<qulonglong>("after");
        QTest::newRow("small") << 100ull << 1000ull;
        QTest::newRow("grows into huge pages") << 1000ull << 3'000'000ull;
        QTest::newRow("large to larger") << 600'000ull << 1'200'000ull;
        QTest::newRow("shrinks") << 1'200'000ull << 600'000ull;
        QTest::newRow("from empty") << 0ull << 1'000'000ull;
    }
    void resizeKeepsAndZeroes()
    {
        QFETCH(qulonglong, before);
        QFETCH(qulonglong, after);
        std::vector<float> buffer(before);
        // The ramp starts at 1, so no original element is 0 and a wiped prefix can't pass as kept.
        // The largest value, 1'200'000, is below 2^24, so every float here is an exact integer.
        std::iota(buffer.begin(), buffer.end(), 1.0f);
        resizeZeroed(buffer, after);
        QCOMPARE(buffer.size(), std::size_t(after));
        // Shrinking from 1'200'000 to 600'000 keeps 600'000 elements and leaves an empty tail, for
        // which all_of is true.
        const std::size_t kept = std::min(before, after);
        for (std::size_t i = 0; i < kept; ++i) {
            if (buffer[i] != float(i + 1))
                QFAIL(qPrintable(QStringLiteral("element %1 changed").arg(i)));
        }
        QVERIFY(std::all_of(buffer.begin() + std::ptrdiff_t(kept), buffer.end(),
                            [](float value) { return value == 0.0f; }));
        const std::vector<float> fresh = zeroedFloats(after);
        QCOMPARE(fresh.size(), std::size_t(after));
        QVERIFY(std::all_of(fresh.begin(), fresh.end(), [](float value) { return value == 0.0f; }));
    }
};

QTEST_GUILESS_MAIN(TestLargeBuffer)
#include "tst_LargeBuffer.moc"
