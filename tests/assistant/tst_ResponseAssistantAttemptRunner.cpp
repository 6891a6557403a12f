#include "ScriptedSseServer.h"
#include "StreamTesting.h"
#include "TaskResult.h"
#include "assistant/AnthropicClient.h"
#include "assistant/ResponseAssistantAttemptRunner.h"
#include "assistant/ResponseAssistantClient.h"
#include "platform/defaults/UserDefaults.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <deque>

using namespace quenrow;
using namespace quenrow::test;

using Outcome = ResponseAssistantAttemptRunner::Outcome;

namespace {

const ResponseAssistantRequest request = ResponseAssistantRequest::realCall(
    QStringLiteral("Rules"), QString(), {}, QStringLiteral("What now?"),
    QStringLiteral("claude-sonnet-5"), false, 4000, QStringLiteral("adaptive"),
    QStringLiteral("medium"));

const ResponseAssistantStreamError dropped = ResponseAssistantNetworkError {
    QNetworkReply::RemoteHostClosedError, QStringLiteral("Connection closed")};

std::optional<qint64> count(const QString &value)
{
    return value.toLongLong();
}

// "text:<t>", "usage:in=100 out=20 tier=priority" (the keys of describe()),
// "stop:<kind>" or "stop:other:<text>", "fail".
void feed(ResponseAssistantStream &stream, const QStringList &steps)
{
    for (const QString &step : steps) {
        const QString kind = step.section(u':', 0, 0);
        const QString rest = step.section(u':', 1);
        if (kind == "text") {
            stream.yield(AnthropicStreamEvent::textDelta(rest));
        } else if (kind == "usage") {
            AnthropicUsage usage;
            for (const QString &pair : rest.split(u' ', Qt::SkipEmptyParts)) {
                const QString key = pair.section(u'=', 0, 0);
                const QString value = pair.section(u'=', 1);
                if (key == "in")
                    usage.inputTokens = count(value);
                else if (key == "cacheWrite")
                    usage.cacheCreationInputTokens = count(value);
                else if (key == "cacheRead")
                    usage.cacheReadInputTokens = count(value);
                else if (key == "out")
                    usage.outputTokens = count(value);
                else if (key == "reasoning")
                    usage.reasoningTokens = count(value);
                else if (key == "tier")
                    usage.serviceTier = value;
                else
                    qFatal("unknown usage key");
            }
            stream.yield(AnthropicStreamEvent::usage(usage));
        } else if (kind == "stop") {
            stream.yield(AnthropicStreamEvent::stop(AnthropicStopReason::fromRaw(rest)));
        } else if (kind == "fail") {
            stream.fail(dropped);
            return;
        } else {
            qFatal("unknown step");
        }
    }
    stream.finish();
}

QString describeStop(const std::optional<AnthropicStopReason> &reason)
{
    return reason ? describe(*reason) : QStringLiteral("none");
}

// One Anthropic event-stream frame.
QByteArray frame(const char *type, const QJsonObject &data)
{
    return QByteArray("event: ") + type
        + "\ndata: " + QJsonDocument(data).toJson(QJsonDocument::Compact) + "\n\n";
}

QList<QByteArray> anthropicAttempt(const QStringList &deltas, const QJsonValue &stopReason,
                                   const std::optional<qint64> &outputTokens)
{
    QList<QByteArray> frames;
    frames << frame("message_start",
                    {{"type", "message_start"},
                     {"message", QJsonObject {{"usage", QJsonObject {{"input_tokens", 25}}}}}});
    for (const QString &delta : deltas) {
        frames << frame("content_block_delta",
                        {{"type", "content_block_delta"},
                         {"index", 0},
                         {"delta", QJsonObject {{"type", "text_delta"}, {"text", delta}}}});
    }
    QJsonObject messageDelta {{"type", "message_delta"},
                              {"delta", QJsonObject {{"stop_reason", stopReason}}}};
    if (outputTokens)
        messageDelta.insert("usage", QJsonObject {{"output_tokens", *outputTokens}});
    frames << frame("message_delta", messageDelta);
    frames << frame("message_stop", {{"type", "message_stop"}});
    return frames;
}

} // namespace

class TestResponseAssistantAttemptRunner : public QObject
{
    Q_OBJECT

    struct Run
    {
        std::shared_ptr<std::optional<Outcome>> outcome;
        QStringList visible;
    };

    // The runner over fed streams: each attempt takes the next script.
    std::deque<QStringList> m_scripts;
    QList<QPointer<ResponseAssistantStream>> m_streams;
    bool m_pollAnswer = false;
    CancellationSource m_cancellation;
    QStringList m_visible;

    std::shared_ptr<std::optional<Outcome>> startFed()
    {
        auto factory = [this](const ResponseAssistantRequest &sent) {
            Q_ASSERT(sent == request);
            auto stream = std::make_unique<ResponseAssistantStream>();
            m_streams.append(stream.get());
            if (!m_scripts.empty()) {
                feed(*stream, m_scripts.front());
                m_scripts.pop_front();
            }
            return stream;
        };
        return startTask(ResponseAssistantAttemptRunner::run(
            request, factory, [this] { return m_pollAnswer; },
            [this](const QString &text) { m_visible << text; }, m_cancellation.token()));
    }

    // The runner through the real client against a loopback peer.
    QTemporaryDir m_home;
    std::unique_ptr<UserDefaults> m_defaults;
    std::unique_ptr<ScriptedSseServer> m_server;
    std::unique_ptr<ResponseAssistantClient> m_client;

    std::shared_ptr<std::optional<Outcome>> startClient()
    {
        auto factory = [this](const ResponseAssistantRequest &sent) {
            return m_client->stream(ResponseAssistantProvider::anthropic, sent, "sk-ant-test");
        };
        const CancellationToken token = m_cancellation.token();
        return startTask(ResponseAssistantAttemptRunner::run(
            request, factory, [token] { return token.isCancelled(); },
            [this](const QString &text) { m_visible << text; }, token));
    }

    void pushAttempt(const QList<QByteArray> &frames)
    {
        for (const QByteArray &bytes : frames)
            m_server->push(bytes);
        m_server->endBody();
    }

private Q_SLOTS:
    void init()
    {
        m_scripts.clear();
        m_streams.clear();
        m_pollAnswer = false;
        m_cancellation = CancellationSource();
        m_visible.clear();
        m_defaults = std::make_unique<UserDefaults>(m_home.filePath("defaults.json"));
        m_server = std::make_unique<ScriptedSseServer>();
        m_defaults->setValue(AnthropicClient::baseAddressKey, m_server->baseUrl());
        m_client = std::make_unique<ResponseAssistantClient>(*m_defaults);
    }

    void cleanup()
    {
        m_client.reset();
        m_server.reset();
        m_defaults.reset();
    }

    void scriptedAttempts_data()
    {
        QTest::addColumn<QStringList>("attempt1");
        QTest::addColumn<QStringList>("attempt2");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("visible");
        QTest::addColumn<QString>("stop");
        QTest::addColumn<QString>("accumulated");
        QTest::addColumn<QString>("lastAttempt");
        QTest::addColumn<bool>("retry");
        QTest::addColumn<bool>("failed");
        QTest::addColumn<bool>("appendEligible");

        const QString noUsage = QStringLiteral("usage");
        QTest::newRow("whole text reported from the first visible character")
            << QStringList {"text:  ", "text:\n", "text:ab", "text:c", "stop:end_turn"}
            << QStringList() << "  \nabc" << QStringList {"  \nab", "  \nabc"} << "stop endTurn"
            << noUsage << noUsage << false << false << true;
        QTest::newRow("refusal with text is journalled, never appended")
            << QStringList {"text:I can't help with that.", "stop:refusal"} << QStringList()
            << "I can't help with that." << QStringList {"I can't help with that."}
            << "stop refusal" << noUsage << noUsage << false << false << false;
        QTest::newRow("absent stop passes")
            << QStringList {"text:ok"} << QStringList() << "ok" << QStringList {"ok"} << "none"
            << noUsage << noUsage << false << false << true;
        QTest::newRow("usage fields merge, later ones winning")
            << QStringList {"usage:in=100 tier=priority", "usage:out=20", "text:x", "usage:in=90"}
            << QStringList() << "x" << QStringList {"x"} << "none"
            << "usage in=90 out=20 tier=priority"
            << "usage in=90 out=20 tier=priority" << false << false << true;
        QTest::newRow("the last stop wins")
            << QStringList {"text:x", "stop:max_tokens", "stop:end_turn"} << QStringList() << "x"
            << QStringList {"x"} << "stop endTurn" << noUsage << noUsage << false << false << true;
        QTest::newRow("retry sums usage")
            << QStringList {"text:\n", "usage:out=812 reasoning=500 tier=priority", "stop:end_turn"}
            << QStringList {"text:Hi", "usage:out=7", "stop:end_turn"} << "Hi" << QStringList {"Hi"}
            << "stop endTurn"
            << "usage in=0 cacheWrite=0 cacheRead=0 out=819 tier=priority"
            << "usage out=7" << true << false << true;
        QTest::newRow("second tier wins in a retry")
            << QStringList {"usage:out=3 tier=priority reasoning=4", "stop:end_turn"}
            << QStringList {"text:Hi", "usage:tier=default reasoning=6", "stop:end_turn"} << "Hi"
            << QStringList {"Hi"} << "stop endTurn"
            << "usage in=0 cacheWrite=0 cacheRead=0 out=3 reasoning=10 tier=default"
            << "usage reasoning=6 tier=default" << true << false << true;
        QTest::newRow("failure after visible text is not retried")
            << QStringList {"text:Hal", "usage:out=9", "stop:end_turn", "fail"} << QStringList()
            << "Hal" << QStringList {"Hal"} << "stop endTurn"
            << "usage out=9"
            << "usage out=9" << false << true << false;
        QTest::newRow("invisible end with an error is not retried")
            << QStringList {"text: ", "usage:out=9", "stop:end_turn", "fail"} << QStringList()
            << " " << QStringList() << "stop endTurn"
            << "usage out=9"
            << "usage out=9" << false << true << false;
        QTest::newRow("a failing retry keeps its own error")
            << QStringList {"usage:out=9", "stop:end_turn"} << QStringList {"text:H", "fail"} << "H"
            << QStringList {"H"} << "none"
            << "usage in=0 cacheWrite=0 cacheRead=0 out=9" << noUsage << true << true << false;
        QTest::newRow("U+2028 alone is visible and not retried")
            << QStringList {"text:\u2028", "usage:out=9", "stop:end_turn"} << QStringList()
            << "\u2028" << QStringList {"\u2028"} << "stop endTurn"
            << "usage out=9"
            << "usage out=9" << false << false << true;
    }

    void scriptedAttempts()
    {
        QFETCH(QStringList, attempt1);
        QFETCH(QStringList, attempt2);
        QFETCH(QString, text);
        QFETCH(QStringList, visible);
        QFETCH(QString, stop);
        QFETCH(QString, accumulated);
        QFETCH(QString, lastAttempt);
        QFETCH(bool, retry);
        QFETCH(bool, failed);
        QFETCH(bool, appendEligible);

        m_scripts = {attempt1, attempt2};
        const auto outcome = startFed();
        QTRY_VERIFY(outcome->has_value());
        const Outcome &o = **outcome;
        QCOMPARE(o.responseContent, text);
        QCOMPARE(m_visible, visible);
        QCOMPARE(describeStop(o.stopReason), stop);
        QCOMPARE(describe(o.accumulatedUsage), accumulated);
        QCOMPARE(describe(o.lastAttemptUsageForContext), lastAttempt);
        QCOMPARE(o.retryOccurred, retry);
        QCOMPARE(m_streams.size(), retry ? 2 : 1);
        QCOMPARE(o.terminalError.has_value(), failed);
        if (failed)
            QCOMPARE(description(*o.terminalError), "Connection closed");
        QVERIFY(!o.wasCancelled);
        QCOMPARE(o.appendEligible(), appendEligible);
        QVERIFY(o.shouldJournal());
        // Every stream is released by the time the outcome is there.
        for (const auto &stream : std::as_const(m_streams))
            QVERIFY(stream.isNull());
    }

    void aPollThatAnswersTrueDropsTheStreamBeforeTheEvent()
    {
        const auto outcome = startFed();
        QCOMPARE(m_streams.size(), 1);
        ResponseAssistantStream *stream = m_streams.constFirst();
        QSignalSpy destroyed(stream, &QObject::destroyed);
        AnthropicUsage billed;
        billed.outputTokens = 812;
        stream->yield(AnthropicStreamEvent::usage(billed));
        stream->yield(AnthropicStreamEvent::textDelta("Hel"));
        QTRY_COMPARE(m_visible, QStringList {"Hel"});
        m_pollAnswer = true;
        stream->yield(AnthropicStreamEvent::textDelta("lo"));
        stream->yield(AnthropicStreamEvent::stop({}));
        QTRY_VERIFY(outcome->has_value());
        QCOMPARE(destroyed.size(), 1);
        const Outcome &o = **outcome;
        QCOMPARE(o.responseContent, "Hel");
        QCOMPARE(m_visible, QStringList {"Hel"});
        QVERIFY(!o.stopReason);
        QCOMPARE(o.accumulatedUsage.outputTokens, 812);
        QVERIFY(o.wasCancelled);
        QVERIFY(!o.terminalError);
        QVERIFY(!o.retryOccurred);
        QVERIFY(!o.appendEligible());
        QVERIFY(!o.shouldJournal());
    }

    void cancellingTheTokenEndsAWaitAtOnce()
    {
        const auto outcome = startFed();
        ResponseAssistantStream *stream = m_streams.constFirst();
        QSignalSpy destroyed(stream, &QObject::destroyed);
        stream->yield(AnthropicStreamEvent::textDelta("Hel"));
        QTRY_COMPARE(m_visible, QStringList {"Hel"});
        // The runner now waits on an empty stream.
        m_cancellation.cancel();
        QCOMPARE(destroyed.size(), 1);
        QCoreApplication::processEvents();
        QVERIFY(outcome->has_value());
        const Outcome &o = **outcome;
        QVERIFY(o.wasCancelled);
        QVERIFY(!o.terminalError);
        QCOMPARE(o.responseContent, "Hel");
        QVERIFY(!o.appendEligible());
        QVERIFY(!o.shouldJournal());
    }

    void anAlreadyCancelledTokenReadsNothing()
    {
        m_cancellation.cancel();
        m_scripts = {{"text:Hi", "stop:end_turn"}};
        const auto outcome = startFed();
        QTRY_VERIFY(outcome->has_value());
        QVERIFY((*outcome)->wasCancelled);
        QCOMPARE((*outcome)->responseContent, QString());
        QVERIFY(m_visible.isEmpty());
        QVERIFY(m_streams.constFirst().isNull());
    }

    void invisibleFirstAttempts_data()
    {
        QTest::addColumn<QJsonValue>("stopReason");
        QTest::addColumn<std::optional<qint64>>("outputTokens");
        QTest::addColumn<bool>("retry");

        QTest::newRow("billed end_turn is retried")
            << QJsonValue("end_turn") << std::optional<qint64>(812) << true;
        QTest::newRow("output tokens absent")
            << QJsonValue("end_turn") << std::optional<qint64>() << false;
        QTest::newRow("output tokens 0")
            << QJsonValue("end_turn") << std::optional<qint64>(0) << false;
        QTest::newRow("max_tokens")
            << QJsonValue("max_tokens") << std::optional<qint64>(812) << false;
        QTest::newRow("pause_turn")
            << QJsonValue("pause_turn") << std::optional<qint64>(812) << false;
        QTest::newRow("unknown reason")
            << QJsonValue("model_context_window_exceeded") << std::optional<qint64>(812) << false;
        QTest::newRow("no stop at all")
            << QJsonValue(QJsonValue::Null) << std::optional<qint64>(812) << false;
    }

    void invisibleFirstAttempts()
    {
        QFETCH(QJsonValue, stopReason);
        QFETCH(std::optional<qint64>, outputTokens);
        QFETCH(bool, retry);

        pushAttempt(anthropicAttempt({"\n", " "}, stopReason, outputTokens));
        if (retry)
            pushAttempt(anthropicAttempt({"Hi"}, "end_turn", 7));
        const auto outcome = startClient();
        QTRY_VERIFY(outcome->has_value());
        const Outcome &o = **outcome;
        QVERIFY2(!o.terminalError,
                 o.terminalError ? qPrintable(description(*o.terminalError)) : "");
        QCOMPARE(o.retryOccurred, retry);
        const auto requests = m_server->requests();
        QCOMPARE(requests.size(), retry ? 2 : 1);
        for (const auto &sent : requests)
            QCOMPARE(sent.method, "POST");
        if (!retry) {
            QCOMPARE(o.responseContent, "\n ");
            QVERIFY(m_visible.isEmpty());
            QVERIFY(!o.appendEligible());
            return;
        }
        QCOMPARE(requests.at(1).body, requests.at(0).body);
        QCOMPARE(o.responseContent, "Hi");
        QCOMPARE(o.accumulatedUsage.outputTokens, 819);
        QCOMPARE(o.lastAttemptUsageForContext.outputTokens, 7);
        QCOMPARE(o.lastAttemptUsageForContext.inputTokens, 25);
        QCOMPARE(o.accumulatedUsage.inputTokens, 50);
        QCOMPARE(m_visible, QStringList {"Hi"});
        QVERIFY(o.appendEligible());
    }

    void cancellingAStalledProviderEndsItsRequest()
    {
        const auto attempt = anthropicAttempt({"Hel", "lo"}, "end_turn", 3);
        m_server->push(attempt.at(0));
        m_server->push(attempt.at(1));
        const auto outcome = startClient();
        QTRY_COMPARE(m_visible, QStringList {"Hel"});
        QVERIFY(m_server->allSent());

        m_cancellation.cancel();
        QCoreApplication::processEvents();
        QVERIFY(outcome->has_value());
        // Sent after the cancellation: the stream is gone, so nothing reads it.
        m_server->push(attempt.at(2));
        QTRY_VERIFY(m_server->clientGone());
        const Outcome &o = **outcome;
        QVERIFY(o.wasCancelled);
        QVERIFY(!o.terminalError);
        QVERIFY(!o.appendEligible());
        QVERIFY(!o.shouldJournal());
        QCOMPARE(o.responseContent, "Hel");
        QCOMPARE(m_visible, QStringList {"Hel"});
        QCOMPARE(m_server->requestCount(), 1);
    }

    void aDroppedConnectionAfterTextIsNotRetried()
    {
        const auto attempt = anthropicAttempt({"Hel"}, "end_turn", 3);
        m_server->push(attempt.at(0));
        m_server->push(attempt.at(1));
        m_server->closeConnection();
        const auto outcome = startClient();
        QTRY_VERIFY(outcome->has_value());
        const Outcome &o = **outcome;
        QCOMPARE(o.responseContent, "Hel");
        QVERIFY(o.terminalError);
        QVERIFY(!o.retryOccurred);
        QVERIFY(!o.wasCancelled);
        QVERIFY(!o.appendEligible());
        QVERIFY(o.shouldJournal());
        QCOMPARE(m_server->requestCount(), 1);
    }
};

QTEST_GUILESS_MAIN(TestResponseAssistantAttemptRunner)
#include "tst_ResponseAssistantAttemptRunner.moc"
