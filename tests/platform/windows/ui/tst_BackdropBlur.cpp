#include "platform/windows/ui/BackdropBlur.h"

#include <QColor>
#include <QTest>

using namespace quenrow;

class TestBackdropBlur : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void smallCopyCoversTheWholeCapture_data()
    {
        QTest::addColumn<QSize>("capture");
        QTest::addColumn<QSize>("blurred");
        QTest::newRow("4K") << QSize(3840, 2160) << QSize(480, 270);
        QTest::newRow("partial blocks at the edges") << QSize(1366, 771) << QSize(171, 97);
        QTest::newRow("smaller than one block") << QSize(5, 3) << QSize(1, 1);
    }

    void smallCopyCoversTheWholeCapture()
    {
        QFETCH(QSize, capture);
        QFETCH(QSize, blurred);
        QImage image(capture, QImage::Format_RGB32);
        image.fill(QColor(40, 120, 200));
        const QImage result = BackdropBlur::blur(image);
        QCOMPARE(result.size(), blurred);
        // An even colour stays that colour everywhere, borders included.
        for (const QPoint corner : {QPoint(0, 0), QPoint(blurred.width() - 1, blurred.height() - 1),
                                    QPoint(blurred.width() / 2, 0)})
            QCOMPARE(result.pixelColor(corner), QColor(40, 120, 200));
    }

    void sharpEdgeBecomesAGradient()
    {
        // Black on the left half, white on the right, in a 640 × 80 capture.
        QImage image(640, 80, QImage::Format_ARGB32);
        image.fill(Qt::black);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 320; x < 640; ++x)
                image.setPixel(x, y, qRgb(255, 255, 255));
        const QImage result = BackdropBlur::blur(image, 3, 3);
        QCOMPARE(result.width(), 80);
        const auto grey = [&](int x) { return qGray(result.pixel(x, 5)); };
        QCOMPARE(grey(0), 0);
        QCOMPARE(grey(79), 255);
        // Spread across several pixels either side of the edge, rising steadily.
        QVERIFY(grey(37) > 0 && grey(42) < 255);
        QVERIFY(std::abs(grey(39) + grey(40) - 255) <= 4);
        for (int x = 1; x < 80; ++x)
            QVERIFY2(grey(x) >= grey(x - 1), qPrintable(QString::number(x)));
        // Rows are alike: nothing leaks in from the top and bottom borders.
        QCOMPARE(result.pixel(40, 0), result.pixel(40, 9));
    }

    void noCaptureNoBlur() { QVERIFY(BackdropBlur::blur(QImage()).isNull()); }
};

QTEST_MAIN(TestBackdropBlur)
#include "tst_BackdropBlur.moc"
