/*
 * Checks three value-level rules of assistant requests: what a pre-warm request contains, how a
 * raw stop reason maps to a kind, and how two optional token counts add up. Nothing is sent; the
 * tests build values and compare them.
 */
#include "assistant/AnthropicStreamEvent.h"
#include "assistant/ResponseAssistantRequest.h"

#include <QTest>

using namespace quenrow;

class TestResponseAssistantRequest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void preWarmPrimesOnlyTheCachedPrompt()
    {
        // Pre-warming must give the same request as a real call with the same settings, an empty
        // tail, no earlier turns and "ping" as the message. Comparing whole values also covers the
        // fields that are not checked one by one below.
        const auto warm =
            ResponseAssistantRequest::preWarm("Rules", "claude-opus-5", true, 1, "disabled", "low");
        const auto expected = ResponseAssistantRequest::realCall(
            "Rules", "", {}, "ping", "claude-opus-5", true, 1, "disabled", "low");
        QCOMPARE(warm, expected);
        QVERIFY(warm.priorTurns.isEmpty());
        QVERIFY(warm.systemPromptTail.isEmpty());
        QCOMPARE(warm.currentUserMessage, "ping");
    }

    void stopReasonFromRawText_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<int>("kind");

        using Kind = AnthropicStopReason::Kind;
        QTest::newRow("end_turn") << "end_turn" << int(Kind::endTurn);
        QTest::newRow("max_tokens") << "max_tokens" << int(Kind::maxTokens);
        QTest::newRow("refusal") << "refusal" << int(Kind::refusal);
        QTest::newRow("tool_use") << "tool_use" << int(Kind::toolUse);
        QTest::newRow("stop_sequence") << "stop_sequence" << int(Kind::stopSequence);
        QTest::newRow("pause_turn") << "pause_turn" << int(Kind::pauseTurn);
        // Matching is exact: a change of case, an empty text or one trailing space falls through
        // to `other`.
        QTest::newRow("capitals") << "END_TURN" << int(Kind::other);
        QTest::newRow("empty") << "" << int(Kind::other);
        QTest::newRow("trailing space") << "end_turn " << int(Kind::other);
    }

    void stopReasonFromRawText()
    {
        QFETCH(QString, raw);
        QFETCH(int, kind);
        const auto reason = AnthropicStopReason::fromRaw(raw);
        // Compared as int so that the table needs only a built-in column type.
        QCOMPARE(int(reason.kind), kind);
        // `other` keeps the provider's text, and compares by it.
        if (reason.kind == AnthropicStopReason::Kind::other) {
            QCOMPARE(reason, AnthropicStopReason::other(raw));
            QVERIFY(reason != AnthropicStopReason::other(raw + "x"));
        }
    }

    void sumReportedNeedsBothCounts_data()
    {
        QTest::addColumn<std::optional<qint64>>("a");
        QTest::addColumn<std::optional<qint64>>("b");
        QTest::addColumn<std::optional<qint64>>("sum");

        const std::optional<qint64> none;
        QTest::newRow("5 and none") << std::optional<qint64>(5) << none << none;
        QTest::newRow("none and 5") << none << std::optional<qint64>(5) << none;
        // Zero is a count that was reported, so 5 and 0 give 5. A missing count makes the sum
        // missing, so that a partial figure does not pass for a total.
        QTest::newRow("5 and 0") << std::optional<qint64>(5) << std::optional<qint64>(0)
                                 << std::optional<qint64>(5);
        QTest::newRow("none and none") << none << none << none;
    }

    void sumReportedNeedsBothCounts()
    {
        QFETCH(std::optional<qint64>, a);
        QFETCH(std::optional<qint64>, b);
        QFETCH(std::optional<qint64>, sum);
        QCOMPARE(AnthropicUsage::sumReported(a, b), sum);
    }
};

QTEST_GUILESS_MAIN(TestResponseAssistantRequest)
#include "tst_ResponseAssistantRequest.moc"
