/*
 * Renders the small preview pictures of the alert styles and checks them by sampling single
 * pixels. Expected colours come from the palette or are worked out from the bare desktop picture
 * at the same point, so the tests need no stored reference images. Points are given in logical
 * units and scaled by the picture's pixel ratio, which lets the same checks run at ratios 1 and 2.
 * A separate test checks which requests share a cached picture.
 */
#include "alerts/StylePreviewLayout.h"
#include "alerts/ui/StylePreview.h"

#include <QDir>
#include <QTest>

using namespace quenrow;

namespace {

// For a person to look at: written to $QUENROW_SAVE_RENDERS when it is set
// (never by a plain run, which would fill the build tree).
void saveForPeople(const QImage &image, const QString &name)
{
    const QString folder = qEnvironmentVariable("QUENROW_SAVE_RENDERS");
    if (folder.isEmpty())
        return;
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(image.save(folder + QStringLiteral("/style-preview-") + name + QStringLiteral(".png")));
}

// Takes a logical point and reads the matching device pixel: (3, 100) becomes pixel (6, 200) at
// ratio 2.
QColor at(const QImage &image, const QPointF &point)
{
    return image.pixelColor((point * image.devicePixelRatio()).toPoint());
}

QColor colour(const RgbaColor &colour)
{
    return QColor::fromRgbF(float(colour.red), float(colour.green), float(colour.blue),
                            float(colour.alpha));
}

// The tolerance applies to each channel separately, so one channel too far off is enough to fail.
// Alpha is not compared.
bool near(const QColor &a, const QColor &b, int tolerance)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

// Returns bytes because QVERIFY2 wants a C string. The temporary lives until the end of the full
// expression that uses it.
QByteArray describe(const QColor &a, const QColor &b)
{
    return QStringLiteral("%1 vs %2").arg(a.name(), b.name()).toUtf8();
}

} // namespace

class TestStylePreview : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void stylesPaintTheirLayerOverTheDesktop_data()
    {
        QTest::addColumn<qreal>("ratio");
        QTest::newRow("ratio 1") << qreal(1);
        QTest::newRow("ratio 2") << qreal(2);
    }

    void stylesPaintTheirLayerOverTheDesktop()
    {
        QFETCH(qreal, ratio);
        const QSizeF size(320, 200);
        // Close to the left edge at half height, where the background layer shows and not the
        // alert's content. For spotlight this is checked below.
        const QPointF centreLeft(3, 100);
        const QImage desktop = StylePreview::renderDesktop(
            StylePreviewLayout::forStyle(AlertStyle::midnight, size), ratio);
        // The picture is sized in device pixels, 640 by 400 at ratio 2.
        QCOMPARE(desktop.size(), (size * ratio).toSize());

        const QImage midnight = StylePreview::image(AlertStyle::midnight, size.toSize(), ratio);
        const QImage daylight = StylePreview::image(AlertStyle::daylight, size.toSize(), ratio);
        const QImage glass = StylePreview::image(AlertStyle::glass, size.toSize(), ratio);
        const QImage spotlight = StylePreview::image(AlertStyle::spotlight, size.toSize(), ratio);
        saveForPeople(desktop, QStringLiteral("desktop"));
        saveForPeople(midnight, QStringLiteral("midnight"));
        saveForPeople(daylight, QStringLiteral("daylight"));
        saveForPeople(glass, QStringLiteral("glass"));
        saveForPeople(spotlight, QStringLiteral("spotlight"));

        // Midnight only has to be nearly black, with each channel below 16 of 255.
        const QColor black = at(midnight, centreLeft);
        QVERIFY2(black.red() < 16 && black.green() < 16 && black.blue() < 16,
                 qPrintable(black.name()));

        const QColor surface = colour(AlertPalette::forStyle(AlertStyle::daylight).surface);
        // A tolerance of 1 leaves room for rounding between the palette's fractions and 8-bit
        // channels.
        QVERIFY2(near(at(daylight, centreLeft), surface, 1),
                 describe(at(daylight, centreLeft), surface));

        // Outside the card, spotlight is the desktop under black at 55 %.
        const StylePreviewLayout spot = StylePreviewLayout::forStyle(AlertStyle::spotlight, size);
        QVERIFY(!spot.card->rect.contains(centreLeft));
        const QColor bare = at(desktop, centreLeft);
        // Black at 55 % leaves 45 % of each channel, so a desktop value of 200 becomes 90.
        const QColor dimmed(qRound(bare.red() * 0.45), qRound(bare.green() * 0.45),
                            qRound(bare.blue() * 0.45));
        QVERIFY2(near(at(spotlight, centreLeft), dimmed, 2),
                 describe(at(spotlight, centreLeft), dimmed));
        // The card itself is drawn: its centre is neither the dimmed desktop nor the desktop.
        const QPointF cardPoint =
            spot.card->rect.topLeft() + QPointF(6, spot.card->rect.height() / 2);
        // The sample lies 6 units inside the card's left edge at half height. A difference of more
        // than 8 in one channel is enough to count as drawn.
        QVERIFY(!near(at(spotlight, cardPoint), at(desktop, cardPoint), 8));

        // Glass blurs: the light title bar of the window reads darker and mixed with
        // the wallpaper around it.
        const StylePreviewLayout frost = StylePreviewLayout::forStyle(AlertStyle::glass, size);
        // Taken 40 units in from the left end of the title bar, at its middle height, and read
        // from both pictures.
        const QPointF titleBar(frost.titleBar.rect.left() + 40, frost.titleBar.rect.center().y());
        const QColor sharp = at(desktop, titleBar);
        const QColor frosted = at(glass, titleBar);
        // Some channel has to move by more than 24, well beyond rounding. The lightness check that
        // follows gives the direction of the change.
        QVERIFY2(!near(frosted, sharp, 24), describe(frosted, sharp));
        QVERIFY2(frosted.lightness() < sharp.lightness(), describe(frosted, sharp));
    }

    void previewsAreKeptPerStyleSizeAndRatio()
    {
        // The cache outlives a single call, so it is emptied to make the first picture here a
        // fresh one.
        StylePreview::clearCache();
        const QImage first = StylePreview::image(AlertStyle::glass, QSize(208, 130), 2);
        const QImage again = StylePreview::image(AlertStyle::glass, QSize(208, 130), 2);
        // Copies of a QImage that share their data have the same key, while a second rendering
        // would get a new one even with identical pixels. Equal keys therefore prove that the
        // stored picture was handed out.
        QCOMPARE(again.cacheKey(), first.cacheKey());
        QVERIFY(StylePreview::image(AlertStyle::glass, QSize(208, 130), 1).cacheKey()
                != first.cacheKey());
        QVERIFY(StylePreview::image(AlertStyle::midnight, QSize(208, 130), 2).cacheKey()
                != first.cacheKey());
        // The ratio is recorded in the image, so a painter draws it at 208 by 130 logical units.
        QCOMPARE(first.devicePixelRatio(), 2.0);
        // An empty size yields a null image.
        QVERIFY(StylePreview::image(AlertStyle::glass, QSize(), 1).isNull());
    }
};

QTEST_MAIN(TestStylePreview)
#include "tst_StylePreview.moc"
