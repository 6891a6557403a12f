#include "LogCapture.h"
#include "ScriptedSseServer.h"
#include "StreamTesting.h"
#include "assistant/AnthropicClient.h"
#include "assistant/LanguageModelEndpoint.h"
#include "base/JsonWriter.h"
#include "platform/defaults/UserDefaults.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

using namespace quenrow;
using namespace quenrow::test;

namespace {

const QString apiKey = QStringLiteral("sk-ant-test-7f3a9c");

ResponseAssistantRequest request(const QString &model = QStringLiteral("claude-sonnet-5"),
                                 bool fastMode = false)
{
    return ResponseAssistantRequest::realCall(QStringLiteral("Rules"), QString(), {},
                                              QStringLiteral("What now?"), model, fastMode, 4000,
                                              QStringLiteral("adaptive"), QStringLiteral("medium"));
}

QList<ResponseAssistantTurn> turns(const QString &roles)
{
    QList<ResponseAssistantTurn> result;
    for (const QChar role : roles) {
        result.append({role == u'u' ? ResponseAssistantTurn::Role::user
                                    : ResponseAssistantTurn::Role::assistant,
                       QStringLiteral("turn %1").arg(result.size() + 1)});
    }
    return result;
}

QString header(const ScriptedSseServer::Request &request, const char *name)
{
    const auto found = request.headers.find(QLatin1StringView(name));
    return found == request.headers.end() ? QString() : found->second;
}

} // namespace

class TestAnthropicClient : public QObject
{
    Q_OBJECT

    QTemporaryDir m_home;
    std::unique_ptr<UserDefaults> m_defaults;
    std::unique_ptr<ScriptedSseServer> m_server;
    std::unique_ptr<AnthropicClient> m_client;

    std::unique_ptr<ResponseAssistantStream> start(const ResponseAssistantRequest &r = request())
    {
        return m_client->stream(r, apiKey);
    }

private Q_SLOTS:
    void init()
    {
        m_defaults = std::make_unique<UserDefaults>(m_home.filePath("defaults.json"));
        m_server = std::make_unique<ScriptedSseServer>();
        m_defaults->setValue(AnthropicClient::baseAddressKey, m_server->baseUrl());
        m_client = std::make_unique<AnthropicClient>(*m_defaults);
    }

    void cleanup()
    {
        m_client.reset();
        m_server.reset();
        m_defaults.reset();
    }

    void sendsTheRecordedRequest()
    {
        auto stream = start();
        QTRY_COMPARE(m_server->requestCount(), 1);
        const auto recorded = m_server->requests().constFirst();
        QCOMPARE(recorded.method, "POST");
        QCOMPARE(recorded.path, "/v1/messages");
        QCOMPARE(header(recorded, "content-type"), "application/json");
        QCOMPARE(header(recorded, "x-api-key"), apiKey);
        QCOMPARE(header(recorded, "anthropic-version"), "2023-06-01");
        QCOMPARE(header(recorded, "accept"), "text/event-stream");
        QVERIFY(!recorded.headers.contains(QStringLiteral("anthropic-beta")));
        // Compact JSON, exactly the payload.
        QCOMPARE(
            recorded.body,
            QJsonDocument(AnthropicClient::buildPayload(request())).toJson(QJsonDocument::Compact));
        const QJsonObject body = QJsonDocument::fromJson(recorded.body).object();
        QCOMPARE(body.value("model").toString(), "claude-sonnet-5");
        QCOMPARE(body.value("max_tokens").toInteger(), 4000);
        QCOMPARE(body.value("stream").toBool(), true);
    }

    void switchesFeaturesByModel_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<bool>("fastMode");
        QTest::addColumn<QStringList>("optionalKeys");
        QTest::addColumn<bool>("betaHeader");

        QTest::newRow("haiku, fast mode") << "claude-haiku-4-5" << true << QStringList() << false;
        QTest::newRow("sonnet, fast mode")
            << "claude-sonnet-5" << true << QStringList {"output_config", "thinking"} << false;
        QTest::newRow("opus, no fast mode")
            << "claude-opus-5" << false << QStringList {"output_config", "thinking"} << false;
        QTest::newRow("opus, fast mode")
            << "claude-opus-5" << true << QStringList {"output_config", "speed", "thinking"}
            << true;
        QTest::newRow("unknown text naming opus 5")
            << "my-opus-5-proxy" << true << QStringList {"output_config", "speed", "thinking"}
            << true;
    }

    void switchesFeaturesByModel()
    {
        QFETCH(QString, model);
        QFETCH(bool, fastMode);
        QFETCH(QStringList, optionalKeys);
        QFETCH(bool, betaHeader);

        auto stream = start(request(model, fastMode));
        QTRY_COMPARE(m_server->requestCount(), 1);
        const auto recorded = m_server->requests().constFirst();
        const QJsonObject body = QJsonDocument::fromJson(recorded.body).object();
        QStringList present;
        for (const char *key : {"output_config", "speed", "thinking"}) {
            if (body.contains(QLatin1StringView(key)))
                present << QLatin1StringView(key);
        }
        QCOMPARE(present, optionalKeys);
        if (present.contains("thinking")) {
            QCOMPARE(body.value("thinking").toObject(), (QJsonObject {{"type", "adaptive"}}));
            QCOMPARE(body.value("output_config").toObject(), (QJsonObject {{"effort", "medium"}}));
        }
        if (present.contains("speed"))
            QCOMPARE(body.value("speed").toString(), "fast");
        QCOMPARE(header(recorded, "anthropic-beta"),
                 betaHeader ? QStringLiteral("fast-mode-2026-02-01") : QString());
    }

    // The body is written field by field; it must be the document's bytes.
    void encodesThePayloadAsTheDocumentWould_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<bool>("fastMode");
        QTest::addColumn<QString>("tail");
        QTest::addColumn<QString>("roles");

        QTest::newRow("sonnet, no turns") << "claude-sonnet-5" << false << ""
                                          << "";
        QTest::newRow("opus, fast, tail") << "claude-opus-5" << true << "Tail"
                                          << "uau";
        QTest::newRow("fast where unsupported") << "claude-sonnet-5" << true << " \n"
                                                << "ua";
        QTest::newRow("no thinking or effort") << "claude-haiku-4" << false << ""
                                               << "uuau";
    }

    void encodesThePayloadAsTheDocumentWould()
    {
        QFETCH(QString, model);
        QFETCH(bool, fastMode);
        QFETCH(QString, tail);
        QFETCH(QString, roles);

        // Every kind of character the writer escapes, and some it must not.
        const QString awkward = QStringLiteral("a/b \"q\" \\ \n\t\r\b\f\x01\x1f é — 😀 </");
        QList<ResponseAssistantTurn> prior = turns(roles);
        for (ResponseAssistantTurn &turn : prior)
            turn.content += awkward;
        const auto r = ResponseAssistantRequest::realCall(
            QStringLiteral("Rules ") + awkward, tail, prior, QStringLiteral("Now? ") + awkward,
            model, fastMode, 4000, QStringLiteral("disabled"), QStringLiteral("high"));
        QCOMPARE(AnthropicClient::encodePayload(r),
                 JsonWriter::compact(AnthropicClient::buildPayload(r)));
    }

    void marksTheCachedParts_data()
    {
        QTest::addColumn<QString>("cached");
        QTest::addColumn<QString>("tail");
        QTest::addColumn<QString>("roles");
        QTest::addColumn<int>("systemBlocks");
        QTest::addColumn<int>("markedMessage"); // -1: none

        QTest::newRow("no turns") << "Rules"
                                  << ""
                                  << "" << 1 << -1;
        QTest::newRow("empty cached text is still marked") << ""
                                                           << ""
                                                           << "" << 1 << -1;
        QTest::newRow("blank tail is not sent") << "Rules"
                                                << " \n \t\r\n"
                                                << "" << 1 << -1;
        QTest::newRow("tail sent untrimmed") << "Rules"
                                             << "  x "
                                             << "" << 2 << -1;
        QTest::newRow("newest assistant turn") << "Rules"
                                               << ""
                                               << "uauau" << 1 << 3;
        QTest::newRow("assistant turn last") << "Rules"
                                             << ""
                                             << "ua" << 1 << 1;
        QTest::newRow("only user turns") << "Rules"
                                         << ""
                                         << "uu" << 1 << -1;
    }

    void marksTheCachedParts()
    {
        QFETCH(QString, cached);
        QFETCH(QString, tail);
        QFETCH(QString, roles);
        QFETCH(int, systemBlocks);
        QFETCH(int, markedMessage);

        const auto r = ResponseAssistantRequest::realCall(
            cached, tail, turns(roles), "Now?", "claude-sonnet-5", false, 4000, "disabled", "low");
        const QJsonObject body = AnthropicClient::buildPayload(r);

        const QJsonArray system = body.value("system").toArray();
        QCOMPARE(system.size(), systemBlocks);
        QCOMPARE(
            system.at(0).toObject(),
            (QJsonObject {{"type", "text"},
                          {"text", cached},
                          {"cache_control", QJsonObject {{"ttl", "1h"}, {"type", "ephemeral"}}}}));
        if (systemBlocks == 2)
            QCOMPARE(system.at(1).toObject(), (QJsonObject {{"type", "text"}, {"text", tail}}));

        const QJsonArray messages = body.value("messages").toArray();
        QCOMPARE(messages.size(), roles.size() + 1);
        for (qsizetype i = 0; i < messages.size(); ++i) {
            const QJsonObject message = messages.at(i).toObject();
            const bool last = i == roles.size();
            QCOMPARE(message.value("role").toString(),
                     last || roles.at(i) == u'u' ? QStringLiteral("user")
                                                 : QStringLiteral("assistant"));
            const QString text =
                last ? QStringLiteral("Now?") : QStringLiteral("turn %1").arg(i + 1);
            if (i == markedMessage) {
                QCOMPARE(
                    message.value("content").toArray(),
                    (QJsonArray {QJsonObject {
                        {"type", "text"},
                        {"text", text},
                        {"cache_control", QJsonObject {{"ttl", "5m"}, {"type", "ephemeral"}}}}}));
            } else {
                QCOMPARE(message.value("content").toString(), text);
            }
        }
    }

    void yieldsTheStreamedEvents_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("endBody"); // false: the server holds the connection open
        QTest::addColumn<QStringList>("expected");

        const QStringList hello {"usage in=25 cacheWrite=0 cacheRead=2048 out=1",
                                 "text Hel",
                                 "text lo",
                                 "stop endTurn",
                                 "usage out=12",
                                 "end"};
        QTest::newRow("published stream") << aiFixture("messages-hello.sse") << false << hello;
        QByteArray crlf = aiFixture("messages-hello.sse");
        crlf.replace("\n", "\r\n");
        QTest::newRow("CRLF line ends") << crlf << false << hello;
        QTest::newRow("thinking, ping, comments, [DONE] and a null stop reason")
            << aiFixture("messages-thinking.sse") << false
            << QStringList {"usage in=3", "text Hi", "usage out=12", "stop maxTokens", "end"};
        QTest::newRow("typeless data after message_stop event ends at once")
            << QByteArray("event: message_stop\ndata: {}\n") << false << QStringList {"end"};
        QTest::newRow("blank line clears the event name")
            << QByteArray("event: message_stop\n\ndata: {}\n\n") << true
            << QStringList {"error: Anthropic ended the stream before its terminal event."};
        QTest::newRow("event name trimmed of spaces and tabs")
            << QByteArray("event: \tmessage_stop \ndata:{\"index\":0}\n") << false
            << QStringList {"end"};
        QTest::newRow("body ends after the deltas")
            << frames(aiFixture("messages-hello.sse")).mid(0, 5).join() << true
            << QStringList {"usage in=25 cacheWrite=0 cacheRead=2048 out=1", "text Hel", "text lo",
                            "error: Anthropic ended the stream before its terminal event."};
        QTest::newRow("error event without a message")
            << QByteArray("event: content_block_delta\n"
                          "data: {\"type\":\"content_block_delta\",\"delta\":"
                          "{\"type\":\"text_delta\",\"text\":\"A\"}}\n\n"
                          "event: error\ndata: {\"type\":\"error\",\"error\":"
                          "{\"type\":\"overloaded_error\"}}\n\n")
            << false << QStringList {"text A", "error: Stream error: stream error"};
        QTest::newRow("error event with its message")
            << QByteArray("event: error\ndata: {\"type\":\"error\",\"error\":"
                          "{\"type\":\"overloaded_error\",\"message\":\"Overloaded\"}}\n\n")
            << false << QStringList {"error: Stream error: Overloaded"};
        QTest::newRow("last line without its break")
            << QByteArray("data: {\"type\":\"message_stop\"}") << true << QStringList {"end"};
        QTest::newRow("final usage carries every count")
            << QByteArray("data: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":"
                          "\"end_turn\"},\"usage\":{\"input_tokens\":30,"
                          "\"cache_creation_input_tokens\":7,\"cache_read_input_tokens\":5,"
                          "\"output_tokens\":12}}\n\ndata: {\"type\":\"message_delta\","
                          "\"usage\":{}}\n\ndata: {\"type\":\"message_stop\"}\n\n")
            << false
            << QStringList {"stop endTurn", "usage in=30 cacheWrite=7 cacheRead=5 out=12", "end"};
        QTest::newRow("other stop reasons keep their text")
            << QByteArray("data: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":"
                          "\"END_TURN\"}}\n\ndata: {\"type\":\"message_delta\",\"delta\":"
                          "{\"stop_reason\":\"\"}}\n\ndata: {\"type\":\"message_delta\",\"delta\":"
                          "{\"stop_reason\":\"refusal\"}}\n\ndata: {\"type\":\"message_stop\"}\n\n")
            << false
            << QStringList {"stop other \"END_TURN\"", "stop other \"\"", "stop refusal", "end"};
    }

    void yieldsTheStreamedEvents()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, endBody);
        QFETCH(QStringList, expected);

        for (const QByteArray &frame : frames(body))
            m_server->push(frame);
        if (endBody)
            m_server->endBody();
        auto stream = start();
        QCOMPARE(readToEnd(*stream), expected);
    }

    void droppedConnection_data()
    {
        const QString dropped =
            QStringLiteral("error: Anthropic ended the stream before its terminal event.");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("terminal event without its line break")
            << QByteArray("event: message_stop\ndata: {\"type\":\"message_stop\"}")
            << QStringList {"end"};
        QTest::newRow("inside the terminal event")
            << QByteArray("event: message_stop\ndata: {\"type\":\"message_st")
            << QStringList {dropped};
        QTest::newRow("before the terminal event")
            << frames(aiFixture("messages-hello.sse")).mid(0, 5).join()
            << QStringList {"usage in=25 cacheWrite=0 cacheRead=2048 out=1", "text Hel", "text lo",
                            dropped};
    }

    void droppedConnection()
    {
        QFETCH(QByteArray, body);
        QFETCH(QStringList, expected);

        for (const QByteArray &frame : frames(body))
            m_server->push(frame);
        m_server->closeConnection();
        auto stream = start();
        QCOMPARE(readToEnd(*stream), expected);
    }

    void deliversEachEventAsItsBytesArrive()
    {
        const QList<QByteArray> hello = frames(aiFixture("messages-hello.sse"));
        auto stream = start();
        m_server->push(hello.at(0));
        m_server->push(hello.at(3));
        // "é" split between two writes, inside the line that carries it.
        const QByteArray split = "event: content_block_delta\ndata: {\"type\":\"content_block_delta"
                                 "\",\"delta\":{\"type\":\"text_delta\",\"text\":\"caf\xc3";
        m_server->push(split);
        QCOMPARE(describe(nextItem(*stream).value()),
                 "usage in=25 cacheWrite=0 cacheRead=2048 out=1");
        // The server still holds the rest of the stream.
        QCOMPARE(describe(nextItem(*stream).value()), "text Hel");
        QTRY_VERIFY(m_server->allSent());
        m_server->push("\xa9\"}}\n\n");
        QCOMPARE(describe(nextItem(*stream).value()), QStringLiteral("text caf\u00e9"));
        for (const QByteArray &frame : hello.mid(6))
            m_server->push(frame);
        QCOMPARE(readToEnd(*stream), (QStringList {"stop endTurn", "usage out=12", "end"}));
    }

    void reportsHttpFailures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expected");

        QTest::newRow("400 out of credit")
            << 400
            << QByteArray(
                   R"({"type":"error","error":{"message":"Your credit balance is too low"}})")
            << "Your Anthropic account is out of credit. Top up at "
               "https://console.anthropic.com/settings/billing.";
        QTest::newRow("400 otherwise") << 400 << QByteArray(R"({"error":"bad"})")
                                       << R"(Anthropic API error 400: {"error":"bad"})";
        QTest::newRow("401 whatever the body")
            << 401 << QByteArray("credit balance is too low")
            << "Anthropic rejected your API key. Update it in Settings → AI Response Assistant.";
        QTest::newRow("429 fast mode")
            << 429 << QByteArray("rate limit for fast mode input tokens")
            << "Fast Mode isn't enabled on your Anthropic org for this model. Turn Fast Mode OFF "
               "in Settings → AI Response Assistant to unblock this.";
        QTest::newRow("429 otherwise")
            << 429 << QByteArray("Fast Mode input tokens")
            << "Anthropic rate-limited this request. Wait 30 seconds or reduce the transcript "
               "window in Settings.";
        QTest::newRow("529") << 529 << QByteArray("{}")
                             << "Anthropic is overloaded (529). Wait a moment and retry.";
        QTest::newRow("201 is no success")
            << 201 << QByteArray("created") << "Anthropic API error 201: created";
        QTest::newRow("500 with an empty body")
            << 500 << QByteArray() << "Anthropic API error 500: ";
        QTest::newRow("10,000 bytes cut after 4,097")
            << 413 << QByteArray(10000, 'x')
            << QStringLiteral("Anthropic API error 413: ") + QString(4097, u'x');
        QTest::newRow("4,097 bytes kept whole")
            << 500 << QByteArray(4095, 'x') + "\xc3\xa9"
            << QStringLiteral("Anthropic API error 500: ") + QString(4095, u'x') + u'\u00e9';
        QTest::newRow("cut inside a character") << 500 << QByteArray(4096, 'x') + "\xc3\xa9"
                                                << "Anthropic API error 500: HTTP 500";
        QTest::newRow("invalid UTF-8")
            << 503 << QByteArray("bad \xff byte") << "Anthropic API error 503: HTTP 503";
    }

    void reportsHttpFailures()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);

        m_server->setReply({status, {{"Content-Type", "application/json"}}, false, body});
        LogCapture logs;
        auto stream = start();
        QCOMPARE(readToEnd(*stream), QStringList {"error: " + expected});

        const QStringList lines = logs.messages("AnthropicClient");
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.constFirst().startsWith(QStringLiteral("Anthropic HTTP %1: ").arg(status)),
                 qPrintable(lines.constFirst()));
        for (const auto &entry : logs.entries())
            QVERIFY(!entry.message.contains(apiKey));
    }

    void neverFollowsARedirect()
    {
        ScriptedSseServer elsewhere;
        m_server->setReply(
            {302,
             {{"Location", elsewhere.baseUrl() + "/v1/messages"}, {"Content-Type", "text/plain"}},
             false,
             "moved"});
        auto stream = start();
        const QStringList items = readToEnd(*stream);
        QCOMPARE(items.size(), 1);
        QVERIFY2(items.constFirst().startsWith("error: Anthropic API error 302: "),
                 qPrintable(items.constFirst()));
        QCOMPARE(m_server->requests().size(), 1);
        // A request to the same server is a barrier: had the redirect been
        // followed, its request would have reached the other peer before.
        auto later = start();
        QTRY_COMPARE(m_server->requestCount(), 2);
        QCOMPARE(elsewhere.requests().size(), 0);
    }

    void deletingTheStreamClosesTheConnection()
    {
        const QList<QByteArray> hello = frames(aiFixture("messages-hello.sse"));
        m_server->push(hello.at(0));
        auto stream = start();
        QVERIFY(nextItem(*stream));
        stream.reset();
        QTRY_VERIFY_WITH_TIMEOUT(m_server->clientGone(), 1000);
    }

    void deletingTheStreamEndsAPendingRead()
    {
        auto stream = start();
        auto item = std::make_shared<std::optional<ResponseAssistantStream::Item>>();
        auto task = stream->next().then([item](ResponseAssistantStream::Item i) { *item = i; });
        QTRY_COMPARE(m_server->requestCount(), 1);
        stream.reset();
        QTRY_VERIFY(item->has_value());
        QCOMPARE(describe(**item), "error: Operation canceled");
        QTRY_VERIFY_WITH_TIMEOUT(m_server->clientGone(), 1000);
    }

    // Qt's HTTP client asks the thread that posted a request for each 16 KiB of its
    // body: the requests must not be posted from the main thread, which may be busy.
    void aLargeBodyLeavesWhileTheMainThreadIsBusy()
    {
        const auto r = ResponseAssistantRequest::realCall(
            QString(600'000, u'r'), QString(), {}, QStringLiteral("What now?"),
            QStringLiteral("claude-sonnet-5"), false, 4000, QStringLiteral("adaptive"),
            QStringLiteral("medium"));
        auto stream = start(r);
        // No events are processed while it waits.
        QVERIFY(m_server->waitForRequests(1, std::chrono::seconds(10)));
        QCOMPARE(m_server->requestCount(), 1);
        QCOMPARE(m_server->requests().constFirst().body, AnthropicClient::encodePayload(r));
    }

    void deletingTheClientClosesItsConnections()
    {
        auto stream = start();
        QTRY_COMPARE(m_server->requestCount(), 1);
        m_client.reset();
        QTRY_VERIFY_WITH_TIMEOUT(m_server->clientGone(), 1000);
        stream.reset();
    }

    void keepsTheConnectionForTheNextRequest()
    {
        for (int i = 0; i < 3; ++i) {
            for (const QByteArray &frame : frames(aiFixture("messages-hello.sse")))
                m_server->push(frame);
            m_server->endBody();
            auto stream = start();
            QCOMPARE(readToEnd(*stream).constLast(), "end");
            // The connection is free again once its reply is over; a request sent
            // before that rightly takes a second one.
            QTRY_COMPARE(m_client->openReplies(), 0);
        }
        const auto requests = m_server->requests();
        QCOMPARE(requests.size(), 3);
        QCOMPARE(requests.at(2).remotePort, requests.at(0).remotePort);
    }

    void reportsANetworkFailureWithQtsText()
    {
        QTcpServer placeholder;
        QVERIFY(placeholder.listen(QHostAddress::LocalHost));
        const quint16 port = placeholder.serverPort();
        placeholder.close();
        m_defaults->setValue(AnthropicClient::baseAddressKey,
                             QStringLiteral("http://127.0.0.1:%1").arg(port));
        auto stream = start();
        QCOMPARE(readToEnd(*stream), QStringList {"error: Connection refused"});
    }

    void refusesAnAddressThatWouldSendTheKeyInTheClear()
    {
        m_defaults->setValue(AnthropicClient::baseAddressKey, QStringLiteral("http://example.com"));
        auto stream = start();
        QVERIFY(stream->hasEnded());
        QCOMPARE(readToEnd(*stream),
                 QStringList {"error: The Anthropic API address “http://example.com” is refused: "
                              "it must use https unless it is a loopback address."});
    }

    void acceptsOnlySafeBaseAddresses_data()
    {
        // The stored value, and the messages URL it gives; empty when refused.
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("expected");

        const QString builtIn = QStringLiteral("https://api.anthropic.com/v1/messages");
        QTest::newRow("https") << QVariant("https://api.anthropic.com") << builtIn;
        QTest::newRow("https with a path prefix")
            << QVariant("https://gateway.example.com/anthropic/")
            << "https://gateway.example.com/anthropic/v1/messages";
        QTest::newRow("https elsewhere")
            << QVariant("https://example.com") << "https://example.com/v1/messages";
        QTest::newRow("http on 127.0.0.1")
            << QVariant("http://127.0.0.1:8080") << "http://127.0.0.1:8080/v1/messages";
        QTest::newRow("http on 127.255.255.254")
            << QVariant("http://127.255.255.254") << "http://127.255.255.254/v1/messages";
        QTest::newRow("http on ::1")
            << QVariant("http://[::1]:9000") << "http://[::1]:9000/v1/messages";
        QTest::newRow("http on localhost")
            << QVariant("http://localhost:9000") << "http://localhost:9000/v1/messages";
        QTest::newRow("http just past loopback") << QVariant("http://128.0.0.1") << QString();
        QTest::newRow("http just before loopback")
            << QVariant("http://126.255.255.255") << QString();
        // The resolver may ask DNS for the fully qualified name.
        QTest::newRow("http on localhost.") << QVariant("http://localhost.") << QString();
        QTest::newRow("http elsewhere") << QVariant("http://example.com") << QString();
        QTest::newRow("http on a name that starts like loopback")
            << QVariant("http://127.0.0.1.example.com") << QString();
        QTest::newRow("http on the LAN") << QVariant("http://192.168.1.10") << QString();
        QTest::newRow("another scheme") << QVariant("ftp://127.0.0.1") << QString();
        QTest::newRow("credentials in the address")
            << QVariant("https://user:pw@api.example.com") << QString();
        QTest::newRow("no host") << QVariant("https:///v1") << QString();
        QTest::newRow("empty") << QVariant("") << builtIn;
        QTest::newRow("blank") << QVariant("  ") << builtIn;
        QTest::newRow("a number, read as its text") << QVariant(8080) << QString();
        QTest::newRow("a list") << QVariant(QVariantList {"http://127.0.0.1"}) << builtIn;
    }

    void acceptsOnlySafeBaseAddresses()
    {
        QFETCH(QVariant, value);
        QFETCH(QString, expected);
        QVERIFY(m_defaults->setValue(AnthropicClient::baseAddressKey, value));
        const auto url =
            LanguageModelEndpoint::resolve(*m_defaults, AnthropicClient::baseAddressKey,
                                           AnthropicClient::defaultBaseAddress, "/v1/messages");
        QCOMPARE(url.ok(), !expected.isEmpty());
        if (url.ok())
            QCOMPARE(url->toString(), expected);
    }

    void usesTheBuiltInAddressWhenNoneIsSet()
    {
        m_defaults->remove(AnthropicClient::baseAddressKey);
        const auto url =
            LanguageModelEndpoint::resolve(*m_defaults, AnthropicClient::baseAddressKey,
                                           AnthropicClient::defaultBaseAddress, "/v1/messages");
        QCOMPARE(url.value(), QUrl("https://api.anthropic.com/v1/messages"));
    }
};

QTEST_GUILESS_MAIN(TestAnthropicClient)
#include "tst_AnthropicClient.moc"
