/*
 * Checks which characters count as blank at the ends of a text. visibleCharacters_data() gives
 * each text with its trimmed form, and visibleCharacters() uses that one column for both
 * functions: trimmedVisible() must return it, and hasVisibleContent() must be true exactly when it
 * is not empty.
 */
#include "assistant/VisibleText.h"

#include <QTest>

using namespace quenrow;

class TestVisibleText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void visibleCharacters_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("trimmed");

        QTest::newRow("ASCII blanks") << "\t\n\v\f\r x \r\n"
                                      << "x";
        QTest::newRow("next line U+0085") << "\u0085x\u0085"
                                          << "x";
        QTest::newRow("no-break space U+00A0") << "\u00a0x\u00a0"
                                               << "x";
        QTest::newRow("ideographic space U+3000") << "\u3000x\u3000"
                                                  << "x";
        QTest::newRow("other Zs U+1680 U+2009 U+202F U+205F") << "\u1680\u2009x\u202f\u205f"
                                                              << "x";
        // The line and paragraph separators and the zero-width space count as content, so a text
        // made of one of them is not empty, though it may show nothing on screen.
        QTest::newRow("line separator U+2028 kept") << "\u2028"
                                                    << "\u2028";
        QTest::newRow("paragraph separator U+2029 kept") << " \u2029 "
                                                         << "\u2029";
        QTest::newRow("zero-width space U+200B kept") << "\u200b "
                                                      << "\u200b";
        // Only the ends are trimmed; blanks between letters stay as they are.
        QTest::newRow("inner blanks kept") << " a \u3000 b "
                                           << "a \u3000 b";
        QTest::newRow("only blanks") << " \u00a0\u3000\u0085\n"
                                     << "";
        QTest::newRow("empty") << ""
                               << "";
        // The character is a surrogate pair in UTF-16, and trimming must keep both halves.
        QTest::newRow("astral letter") << " \U0001F600 "
                                       << "\U0001F600";
    }

    void visibleCharacters()
    {
        QFETCH(QString, text);
        QFETCH(QString, trimmed);

        QCOMPARE(trimmedVisible(text), trimmed);
        QCOMPARE(hasVisibleContent(text), !trimmed.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestVisibleText)
#include "tst_VisibleText.moc"
