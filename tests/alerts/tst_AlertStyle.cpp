/*
 * Checks the fixed data behind the alert styles: their order, stored values, display texts and
 * colours. Styles are compared entry by entry with parallel arrays, and stored values are also
 * parsed back to prove the round trip. The palette test depends on its table and its checking slot
 * listing the colours in the same order. A toString specialisation makes failed colour comparisons
 * readable.
 */
#include "alerts/AlertPalette.h"
#include "preferences/AlertStyle.h"

#include <QTest>

using namespace quenrow;

namespace QTest {
// QCOMPARE calls this for its failure message, and must find it in namespace QTest. Qt Test frees
// the result with delete[], so the text is copied with qstrdup; a pointer into the temporary
// QByteArray would dangle. The glass surface prints as "rgba(0, 0, 0, 0.4)".
template<>
char *toString(const quenrow::RgbaColor &c)
{
    return qstrdup(QByteArray("rgba(" + QByteArray::number(c.red) + ", "
                              + QByteArray::number(c.green) + ", " + QByteArray::number(c.blue)
                              + ", " + QByteArray::number(c.alpha) + ")"));
}
} // namespace QTest

class TestAlertStyle : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void stylesListInPickerOrderWithTheirTexts()
    {
        // The arrays below hold four entries and the loop is bounded by the number of styles. This
        // check stops the test before a fifth style could read past their ends.
        QCOMPARE(allAlertStyles.size(), std::size_t(4));
        const char *const raw[] = {"midnight", "daylight", "glass", "spotlight"};
        const char *const names[] = {"Midnight", "Daylight", "Glass", "Spotlight"};
        const char *const descriptions[] = {
            "Full-screen black. Maximum contrast. Default.",
            "Full-screen cream. Same energy in light tones.",
            "Frosted vibrancy. Your desktop blurred behind.",
            "Floating card with a dimmed backdrop. Lighter touch.",
        };
        for (std::size_t i = 0; i < allAlertStyles.size(); ++i) {
            const AlertStyle style = allAlertStyles[i];
            QCOMPARE(rawValue(style), QLatin1String(raw[i]));
            // Parsing has to undo rawValue for each style.
            QCOMPARE(alertStyleFromRawValue(rawValue(style)), style);
            QCOMPARE(displayName(style), QLatin1String(names[i]));
            QCOMPARE(description(style), QLatin1String(descriptions[i]));
            QCOMPARE(isCard(style), style == AlertStyle::spotlight);
        }
    }

    // The match is exact: neither letter case nor surrounding blanks are forgiven.
    void parsingAcceptsOnlyTheRawValues_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("display name") << QStringLiteral("Midnight");
        QTest::newRow("upper case") << QStringLiteral("GLASS");
        QTest::newRow("empty") << QString();
        QTest::newRow("padded") << QStringLiteral(" glass");
        QTest::newRow("other word") << QStringLiteral("dark");
    }

    void parsingAcceptsOnlyTheRawValues()
    {
        QFETCH(QString, text);
        // Unknown text yields no value, and not a default style. Choosing a fallback is left to
        // the caller.
        QVERIFY(!alertStyleFromRawValue(text));
    }

    void palettes_data()
    {
        QTest::addColumn<AlertStyle>("style");
        // Each row needs seven colours, in the order surface, foreground, soft, faint, secondary,
        // accent, danger.
        QTest::addColumn<QList<RgbaColor>>("colours");

        using C = RgbaColor;
        const C white {1, 1, 1, 1};
        // whiteAt varies the opacity of white, while grey below varies the brightness and stays
        // opaque: grey(0.22) is {0.22, 0.22, 0.22, 1}.
        auto whiteAt = [](double a) { return C {1, 1, 1, a}; };
        auto grey = [](double w) { return C {w, w, w, 1}; };
        QTest::newRow("midnight") << AlertStyle::midnight
                                  << QList<C> {{0, 0, 0, 1},         white,      whiteAt(0.85),
                                               whiteAt(0.55),        grey(0.22), {1.0, 0.5, 0.3, 1},
                                               {0.72, 0.18, 0.18, 1}};
        QTest::newRow("daylight") << AlertStyle::daylight << QList<C> {{0.98, 0.96, 0.93, 1},
                                                                       grey(0.1),
                                                                       grey(0.3),
                                                                       grey(0.45),
                                                                       grey(0.86),
                                                                       {0.92, 0.39, 0.2, 1},
                                                                       {0.78, 0.2, 0.2, 1}};
        QTest::newRow("glass") << AlertStyle::glass
                               << QList<C> {{0, 0, 0, 0.4},       white,        whiteAt(0.85),
                                            whiteAt(0.6),         whiteAt(0.2), {1.0, 0.55, 0.3, 1},
                                            {0.85, 0.25, 0.25, 1}};
        QTest::newRow("spotlight")
            << AlertStyle::spotlight
            << QList<C> {{0.1, 0.09, 0.13, 1}, white,        whiteAt(0.78),
                         whiteAt(0.5),         whiteAt(0.1), {1.0, 0.5, 0.3, 1},
                         {0.78, 0.22, 0.22, 1}};
    }

    void palettes()
    {
        QFETCH(AlertStyle, style);
        QFETCH(QList<RgbaColor>, colours);
        const AlertPalette p = AlertPalette::forStyle(style);
        // Same order as the rows above. A reordering here without one there would compare
        // unrelated colours.
        const QList<RgbaColor> actual {p.surface,         p.foreground, p.foregroundSoft,
                                       p.foregroundFaint, p.secondary,  p.accent,
                                       p.danger};
        for (qsizetype i = 0; i < colours.size(); ++i)
            QCOMPARE(actual.at(i), colours.at(i));
        // Equal green and blue keep the danger colour a plain red, apart from the orange accents,
        // where green exceeds blue.
        QCOMPARE(p.danger.green, p.danger.blue);
    }
};

// The colours are plain numbers, so no GUI application is needed.
QTEST_GUILESS_MAIN(TestAlertStyle)
#include "tst_AlertStyle.moc"
