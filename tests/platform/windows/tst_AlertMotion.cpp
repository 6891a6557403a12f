/*
 * Pins the shape of the alert's motion by sampling its curves: a spring that passes its target
 * slightly and settles, and a fade that slows towards its end.
 */
#include "platform/windows/AlertMotion.h"

#include <QTest>

using namespace quenrow;

class TestAlertMotion : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void springSettlesAfterALittleOvershoot()
    {
        QCOMPARE(AlertMotion::springValue(0), 0.0);
        QCOMPARE(AlertMotion::springValue(1), 1.0);
        double peak = 0;
        double previous = 0;
        bool risingAtFirst = true;
        // Samples 0.01 to 0.99. The rise is required only before step 20, since a spring that
        // overshoots must fall again later.
        for (int step = 1; step < 100; ++step) {
            const double value = AlertMotion::springValue(step / 100.0);
            if (step < 20 && value < previous)
                risingAtFirst = false;
            peak = std::max(peak, value);
            previous = value;
        }
        QVERIFY(risingAtFirst);
        QVERIFY(peak > 1.0);
        QVERIFY(peak < 1.03);
        QVERIFY(std::abs(AlertMotion::springValue(0.99) - 1) < 0.001);
        // The easing curve handed to animations must give the same values as the function sampled
        // above.
        QCOMPARE(AlertMotion::appearCurve().valueForProgress(0.5), AlertMotion::springValue(0.5));
    }

    void fadeEasesOut()
    {
        const QEasingCurve curve = AlertMotion::fadeCurve();
        QCOMPARE(curve.valueForProgress(0), 0.0);
        QCOMPARE(curve.valueForProgress(1), 1.0);
        // Fast at first, slow at the end.
        QVERIFY(curve.valueForProgress(0.25) > 0.35);
        // A straight line would give just 0.25 and 0.75 at these two points.
        QVERIFY(curve.valueForProgress(0.75) > 0.9);
        QCOMPARE(AlertMotion::fadeDuration, std::chrono::milliseconds(180));
    }
};

QTEST_GUILESS_MAIN(TestAlertMotion)
#include "tst_AlertMotion.moc"
