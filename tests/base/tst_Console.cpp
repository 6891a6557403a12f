/*
 * Checks that console lines and log messages come out whole, with control characters turned into
 * visible escapes. Captures take the place of the real outputs, and the tests compare the lines
 * they collected. Printable text, non-ASCII letters included, must pass unchanged.
 */
#include "ConsoleCapture.h"
#include "LogCapture.h"
#include "base/Console.h"
#include "base/ControlCharacters.h"
#include "base/Logging.h"

#include <QTest>

using namespace quenrow;

QUENROW_LOGGING_CATEGORY(lcSample, "Sample")

class TestConsole : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void linesReachTheSinkWhole()
    {
        test::ConsoleCapture capture;
        Console::write(QStringLiteral("Quenrow: first"));
        Console::write(QStringLiteral("Quenrow URL: second"));
        QCOMPARE(
            capture.lines(),
            QStringList({QStringLiteral("Quenrow: first"), QStringLiteral("Quenrow URL: second")}));
    }

    void controlCharactersAreEscaped_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("written");
        QTest::newRow("plain text and non-ASCII letters stay")
            << QStringLiteral("Quenrow: Zoë – 会议") << QStringLiteral("Quenrow: Zoë – 会议");
        // QStringLiteral takes its length from the literal, so the embedded NUL does not end the
        // text.
        QTest::newRow("C0: NUL, TAB, LF, ESC, US") << QStringLiteral("a\u0000\t\n\x1b\u001fz")
                                                   << QStringLiteral("a\\x00\\x09\\x0a\\x1b\\x1fz");
        // U+00A0 is the first character past the C1 range and must stay as it is.
        QTest::newRow("DEL and C1 from U+0080 to U+009F")
            << QStringLiteral("\u007f\u0080\u009b\u009f\u00a0")
            << QStringLiteral("\\x7f\\x80\\x9b\\x9f\u00a0");
    }

    void controlCharactersAreEscaped()
    {
        QFETCH(QString, text);
        QFETCH(QString, written);
        // The function is checked alone first, then again through the console, which must apply
        // the same escaping.
        QCOMPARE(ControlCharacters::escaped(text), written);
        test::ConsoleCapture capture;
        Console::write(text);
        QCOMPARE(capture.lines(), QStringList {written});
    }

    void logMessagesAreEscapedOnceAsked()
    {
        // The capture stands for the handler that writes: the escaping goes in front.
        test::LogCapture logs;
        // Comes after the capture is installed, so that the escaping passes its result on to it.
        ControlCharacters::escapeLogMessages();
        // Without noquote, QDebug would quote the string and escape it itself, hiding whether our
        // escaping worked.
        qCInfo(lcSample).noquote() << QStringLiteral("Consumer \x1b]0;owned\x07 registered");
        QCOMPARE(logs.messages(QStringLiteral("Sample")),
                 QStringList {QStringLiteral("Consumer \\x1b]0;owned\\x07 registered")});
    }

    void categoriesCarryTheApplicationPrefix()
    {
        // The full category name carries the prefix, while the capture is asked by the short name.
        QCOMPARE(QByteArray(lcSample().categoryName()), QByteArray("org.quenrow.Quenrow.Sample"));
        test::LogCapture logs;
        qCInfo(lcSample) << "Rescanned meeting index:" << 3 << "meetings";
        QCOMPARE(logs.messages(QStringLiteral("Sample")),
                 QStringList {QStringLiteral("Rescanned meeting index: 3 meetings")});
    }
};

QTEST_GUILESS_MAIN(TestConsole)
#include "tst_Console.moc"
