/*
 * Runs stopReasonName() over a table of raw stop reasons. The API's snake-case reasons come out in
 * camel case; other text is wrapped as other("...") with its special characters escaped, so the
 * raw value can still be read from the name. names_data() fills the rows and names() runs once for
 * each, going through AnthropicStopReason::fromRaw() first.
 */
#include "assistant/StopReasonName.h"

#include <QTest>

using namespace quenrow;

class TestStopReasonName : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void names_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("name");

        QTest::newRow("end_turn") << "end_turn"
                                  << "endTurn";
        QTest::newRow("max_tokens") << "max_tokens"
                                    << "maxTokens";
        QTest::newRow("refusal") << "refusal"
                                 << "refusal";
        QTest::newRow("tool_use") << "tool_use"
                                  << "toolUse";
        QTest::newRow("stop_sequence") << "stop_sequence"
                                       << "stopSequence";
        QTest::newRow("pause_turn") << "pause_turn"
                                    << "pauseTurn";
        QTest::newRow("unknown") << "weird"
                                 << "other(\"weird\")";
        QTest::newRow("empty") << ""
                               << "other(\"\")";
        // Matching is case-sensitive, so End_Turn counts as unknown and keeps its spelling.
        QTest::newRow("case differs") << "End_Turn"
                                      << "other(\"End_Turn\")";
        QTest::newRow("quote and backslash") << "a\"b\\c"
                                             << "other(\"a\\\"b\\\\c\")";
        QTest::newRow("tab, line feed, return") << "a\tb\nc\r"
                                                << "other(\"a\\tb\\nc\\r\")";
        QTest::newRow("other control characters") << QStringLiteral("x") + QChar(0) + QChar(0x1b)
                + QChar(0x7f) + QChar(0x85) << "other(\"x\\u{0}\\u{1b}\\u{7f}\\u{85}\")";
        QTest::newRow("printable non-ASCII kept")
            << QStringLiteral("café 🙂") << QStringLiteral("other(\"café 🙂\")");
    }

    void names()
    {
        QFETCH(QString, raw);
        QFETCH(QString, name);

        QCOMPARE(stopReasonName(AnthropicStopReason::fromRaw(raw)), name);
    }
};

QTEST_GUILESS_MAIN(TestStopReasonName)
#include "tst_StopReasonName.moc"
