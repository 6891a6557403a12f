/*
 * Checks the positions and colour roles that StylePreviewLayout::forStyle works out for a style
 * and a preview size, without painting anything. The layout is compared with the style's
 * AlertPalette and with plain geometry, where y grows downwards from the top edge. One group of
 * tests covers the texts and pills, one the floating card, and one the desktop drawn around them,
 * which has to be the same whatever the style.
 */
#include "alerts/StylePreviewLayout.h"

#include <QTest>

using namespace quenrow;

using Layout = StylePreviewLayout;

class TestStylePreviewLayout : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void sampleTextsTakeTheStylesPaletteRoles_data()
    {
        QTest::addColumn<AlertStyle>("style");
        QTest::addColumn<QSizeF>("size");
        // Each style gets two rows, and its raw value in the label keeps the row names apart. Both
        // sizes have nearly the same shape, about 1.6 to 1, so the second tests whether the
        // content still fits when scaled down.
        for (const AlertStyle style : allAlertStyles) {
            QTest::newRow(qPrintable(rawValue(style) + QStringLiteral(" 320x200")))
                << style << QSizeF(320, 200);
            QTest::newRow(qPrintable(rawValue(style) + QStringLiteral(" small card")))
                << style << QSizeF(170, 106);
        }
    }

    void sampleTextsTakeTheStylesPaletteRoles()
    {
        QFETCH(AlertStyle, style);
        QFETCH(QSizeF, size);
        const Layout layout = Layout::forStyle(style, size);
        QCOMPARE(layout.palette, AlertPalette::forStyle(style));

        // The lists keep the order of layout.texts, which the index checks further down rely on:
        // entry 1 is the large "00:42" that must be bold.
        QStringList texts;
        QList<Layout::Role> roles;
        for (const Layout::Text &text : layout.texts) {
            texts << text.text;
            roles << text.role;
        }
        QCOMPARE(texts, (QStringList {"REMINDER · 0:42", "00:42", "Standup", "9:00 AM"}));
        QCOMPARE(roles,
                 (QList<Layout::Role> {Layout::Role::accent, Layout::Role::foreground,
                                       Layout::Role::foreground, Layout::Role::foregroundSoft}));
        QCOMPARE(layout.texts[1].weight, Layout::Weight::bold);
        QCOMPARE(layout.colour(Layout::Role::foregroundSoft),
                 AlertPalette::forStyle(style).foregroundSoft);

        // Top to bottom without overlap, the pills under the last line, all centred.
        const double centre = size.width() / 2;
        // The comparison is strict, so lines that merely touch fail too. For a QRectF, bottom() is
        // exactly top plus height, without the one-pixel offset of QRect.
        for (int i = 1; i < layout.texts.size(); ++i)
            QVERIFY(layout.texts[i].rect.top() > layout.texts[i - 1].rect.bottom());
        QCOMPARE(layout.pills.size(), 3);
        QVERIFY(layout.pills.first().rect.top() > layout.texts.last().rect.bottom());
        QCOMPARE(layout.pills[0].role, Layout::Role::accent);
        QCOMPARE(layout.pills[1].role, Layout::Role::secondary);
        QCOMPARE(layout.pills[2].role, Layout::Role::danger);
        // The row of pills is centred as a whole: the midpoint between the first pill's left edge
        // and the last one's right edge is 160 in a preview 320 wide. The pills may differ in
        // width.
        QCOMPARE((layout.pills[0].rect.left() + layout.pills[2].rect.right()) / 2, centre);
        for (const Layout::Text &text : layout.texts)
            QCOMPARE(text.rect.center().x(), centre);
    }

    void onlySpotlightFloatsACard_data()
    {
        // The expected width is the smaller of 140 and the preview width less 22 on each side: 320
        // leaves 276 and is capped at 140, 184 leaves exactly 140, and 150 leaves 106.
        QTest::addColumn<QSizeF>("size");
        QTest::addColumn<double>("cardWidth");
        QTest::newRow("wide preview caps the card") << QSizeF(320, 200) << 140.0;
        QTest::newRow("exactly wide enough") << QSizeF(184, 115) << 140.0;
        QTest::newRow("narrow preview keeps 22 each side") << QSizeF(150, 94) << 106.0;
    }

    void onlySpotlightFloatsACard()
    {
        QFETCH(QSizeF, size);
        QFETCH(double, cardWidth);
        const Layout spotlight = Layout::forStyle(AlertStyle::spotlight, size);
        // The card is optional, so this check has to come before it is dereferenced.
        QVERIFY(spotlight.card);
        QCOMPARE(spotlight.card->rect.width(), cardWidth);
        QCOMPARE(spotlight.card->rect.center(), QPointF(size.width() / 2, size.height() / 2));
        QCOMPARE(spotlight.fills, QList<RgbaColor> {RgbaColor::black(0.55)});
        for (const Layout::Text &text : spotlight.texts)
            QVERIFY(spotlight.card->rect.contains(text.rect));
        // The last shadow takes a quarter of the accent's own alpha, so an opaque accent gives
        // 0.25 and a translucent one proportionally less.
        QCOMPARE(spotlight.card->shadows.last().colour.alpha,
                 AlertPalette::forStyle(AlertStyle::spotlight).accent.alpha * 0.25);

        for (const AlertStyle style :
             {AlertStyle::midnight, AlertStyle::daylight, AlertStyle::glass})
            QVERIFY(!Layout::forStyle(style, size).card);
    }

    void stylesShareOneDesktop()
    {
        const QSizeF size(320, 200);
        // Midnight serves as the reference. The exact numbers are checked on it alone below, and
        // the loop carries them over to the other styles.
        const Layout midnight = Layout::forStyle(AlertStyle::midnight, size);
        for (const AlertStyle style : allAlertStyles) {
            const Layout other = Layout::forStyle(style, size);
            QCOMPARE(other.window, midnight.window);
            QCOMPARE(other.dock.rect, midnight.dock.rect);
            QCOMPARE(other.trayStrip.rect, midnight.trayStrip.rect);
            // Holds in both directions: glass must be frosted and no other style may be.
            QCOMPARE(other.frosted, style == AlertStyle::glass);
        }
        QCOMPARE(midnight.fills, QList<RgbaColor> {RgbaColor::black(0.96)});
        QCOMPARE(Layout::forStyle(AlertStyle::daylight, size).fills,
                 QList<RgbaColor> {AlertPalette::forStyle(AlertStyle::daylight).surface});

        // The window: at most 170 wide, 8 left of and 2 above the centre.
        QCOMPARE(midnight.window.width(), 170.0);
        QCOMPARE(midnight.window.center(), QPointF(160 - 8, 100 - 2));
        QVERIFY(midnight.window.height() <= 110);
        QCOMPARE(midnight.documentLines.size(), 7);
        QCOMPARE(midnight.documentLines[3].rect.width(), 170.0 - 16 - 36);
        // The strip along the top, the dock 6 above the bottom edge, centred.
        QCOMPARE(midnight.trayStrip.rect, QRectF(0, 0, 320, 12));
        // The bottom edge lies at 194 in a preview 200 high.
        QCOMPARE(midnight.dock.rect.bottom(), 200.0 - 6);
        QCOMPARE(midnight.dock.rect.center().x(), 160.0);
        QCOMPARE(midnight.dockTiles.size(), 6);
        // A tile may touch the dock's edge but not cross it, as QRectF::contains accepts shared
        // edges.
        for (const Layout::Tile &tile : midnight.dockTiles)
            QVERIFY(midnight.dock.rect.contains(tile.rect));
        for (const Layout::Shape &item : midnight.trayItems)
            QVERIFY(midnight.trayStrip.rect.contains(item.rect));
    }
};

QTEST_GUILESS_MAIN(TestStylePreviewLayout)
#include "tst_StylePreviewLayout.moc"
