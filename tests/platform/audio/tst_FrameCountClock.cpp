/*
 * Replays short scripts of audio reads against a clock that stamps each buffer by counting frames.
 * Every row is a list of steps for one fresh clock, and each read in it names the stamp it must
 * get. Times are plain numbers passed in, so nothing waits and the results do not depend on the
 * machine. A read's own capture time is now minus latency minus its length; the rows show when the
 * clock keeps to the frame count and when it takes that time instead.
 */
#include "platform/audio/FrameCountClock.h"

#include <QTest>

using namespace quenrow;

namespace {

// One call on the clock: a read of `frames` at `now` with `latency`, which must
// be stamped `expected`; a hole of `frames`; or a re-anchor request.
struct Step
{
    enum Kind { Read, Hole, Reanchor } kind;
    // Used by reads and holes; the three fields below matter to reads alone.
    qint64 frames = 0;
    double now = 0;
    double latency = 0;
    double expected = 0;
};

Step read(qint64 frames, double now, double latency, double expected)
{
    return {Step::Read, frames, now, latency, expected};
}

Step hole(qint64 frames)
{
    return {Step::Hole, frames};
}

Step reanchor()
{
    return {Step::Reanchor};
}

using Steps = QList<Step>;

} // namespace

// Lets a test data column hold the list. The macro has to stand at global scope, so it follows the
// closed namespace.
Q_DECLARE_METATYPE(Steps)

// 4,800 frames are 0.1 s at 48 kHz.
class TestFrameCountClock : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void stampsFollowTheFrameCount_data()
    {
        QTest::addColumn<Steps>("steps");
        QTest::newRow("first read is anchored at its capture time")
            << Steps {read(4800, 10.0, 0.05, 9.85)};
        // The second read's own time is 10.10 and the third's 10.06, but the count gives 9.95 and
        // 10.05. Lateness below the limit is taken as delivery delay.
        QTest::newRow("late deliveries keep the frame clock")
            << Steps {read(4800, 10.0, 0.05, 9.85), read(4800, 10.25, 0.05, 9.95),
                      read(4800, 10.16, 0.0, 10.05)};
        // The second read's own time is 9.95, before the counted 10.0, so the first was delivered
        // late. The third is counted from the new anchor: 9.95 + 0.1.
        QTest::newRow("an earlier read moves a late anchor back") << Steps {
            read(4800, 10.0, 0.0, 9.9), read(4800, 10.05, 0.0, 9.95), read(4800, 10.3, 0.0, 10.05)};
        QTest::newRow("a read 3 ms early is believed")
            << Steps {read(4800, 10.0, 0.0, 9.9), read(4800, 10.097, 0.0, 9.997)};
        QTest::newRow("a read 1 ms early is jitter")
            << Steps {read(4800, 10.0, 0.0, 9.9), read(4800, 10.099, 0.0, 10.0)};
        // The second read's own time is 9.95 against a counted 9.99, but only because the latency
        // grew by 0.14 s.
        QTest::newRow("a latency that jumps does not move the anchor back")
            << Steps {read(4800, 10.0, 0.01, 9.89), read(4800, 10.2, 0.15, 9.99)};
        // 48,000 frames are one second: 9.9 + 0.1 + 1.0 gives 11.0.
        QTest::newRow("a reported hole moves the next buffer by its length")
            << Steps {read(4800, 10.0, 0.0, 9.9), hole(48000), read(4800, 11.2, 0.0, 11.0)};
        QTest::newRow("a hole before the first data counts nothing")
            << Steps {hole(48000), read(4800, 10.0, 0.0, 9.9)};
        QTest::newRow("drift of 0.19 s is not corrected")
            << Steps {read(4800, 10.0, 0.0, 9.9), read(4800, 10.29, 0.0, 10.0)};
        // The own time 10.21 is 0.21 s past the counted 10.0. With the row above this puts the
        // limit between 0.19 s and 0.21 s.
        QTest::newRow("drift of 0.21 s re-anchors")
            << Steps {read(4800, 10.0, 0.0, 9.9), read(4800, 10.31, 0.0, 10.21)};
        QTest::newRow("a source silent for a second re-anchors") << Steps {
            read(4800, 10.0, 0.0, 9.9), read(4800, 11.0, 0.0, 10.9), read(4800, 11.1, 0.0, 11.0)};
        // The second buffer lasts a second, so counting from 10.0 would end it at 11.0, long after
        // it was read at 10.1.
        QTest::newRow("frames far ahead of the clock re-anchor")
            << Steps {read(4800, 10.0, 0.0, 9.9), read(48000, 10.1, 0.0, 9.1)};
        // Without the request the read would be only 0.05 s late and would be stamped 10.0.
        QTest::newRow("a requested re-anchor starts afresh")
            << Steps {read(4800, 10.0, 0.0, 9.9), reanchor(), read(4800, 10.15, 0.0, 10.05)};
        QTest::newRow("frames read at once end at the read") << Steps {
            read(4800, 10.0, 0.0, 9.9), read(4800, 10.0, 0.0, 9.9), read(4800, 10.2, 0.0, 10.0)};
        QTest::newRow("a negative or unknown latency counts as none")
            << Steps {read(4800, 10.0, -0.5, 9.9), reanchor(), read(4800, 20.0, qQNaN(), 19.9)};
    }

    void stampsFollowTheFrameCount()
    {
        QFETCH(Steps, steps);
        FrameCountClock clock(48000);
        for (qsizetype i = 0; i < steps.size(); ++i) {
            const Step &step = steps.at(i);
            switch (step.kind) {
            case Step::Read: {
                const double stamp = clock.stamp(step.frames, step.now, step.latency);
                // The tolerance only absorbs floating-point rounding; the closest cases differ by
                // a millisecond.
                QVERIFY2(std::abs(stamp - step.expected) < 1e-9,
                         qPrintable(QStringLiteral("step %1: %2 instead of %3")
                                        .arg(i)
                                        .arg(stamp, 0, 'f', 6)
                                        .arg(step.expected, 0, 'f', 6)));
                break;
            }
            case Step::Hole:
                clock.skip(step.frames);
                break;
            case Step::Reanchor:
                clock.reanchor();
                break;
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestFrameCountClock)
#include "tst_FrameCountClock.moc"
