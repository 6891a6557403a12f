/*
 * Checks the OpenAI streaming client from both sides: the request it puts on the wire, and the
 * items its stream yields for scripted server-sent events. Each test gets a new server and client,
 * with the server's address stored in the defaults that the client reads. A typical test queues
 * its frames, ends or drops the connection, starts a stream and reads it to the end as short
 * strings. The whole list is compared, so a missing, extra or misplaced item fails. The payload
 * table alone needs no traffic, because it calls the builder directly.
 */
#include "LogCapture.h"
#include "ScriptedSseServer.h"
#include "StreamTesting.h"
#include "assistant/OpenAIClient.h"
#include "platform/defaults/UserDefaults.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

using namespace quenrow;
using namespace quenrow::test;

namespace {

// Shared by the tests because it is looked for in two ways: in full in the authorization header,
// and as something that must not occur in a log entry.
const QString apiKey = QStringLiteral("sk-proj-test-51c0de");

// Makes one complete event. The blank line at the end is what closes an event, so several results
// can be joined with + and still arrive as separate events.
QByteArray data(const char *json)
{
    return QByteArray("data: ") + json + "\n\n";
}

// The two earlier turns are fixed, so each request built here has three messages, with the new
// question last. The thinking setting is fixed as well; the body checks below rely on it being
// present in the request and absent from the payload.
ResponseAssistantRequest request(const QString &cached, const QString &tail, qint64 maxTokens,
                                 const QString &model, const QString &effort, bool fastMode)
{
    const QList<ResponseAssistantTurn> turns {
        {ResponseAssistantTurn::Role::user, QStringLiteral("Earlier question")},
        {ResponseAssistantTurn::Role::assistant, QStringLiteral("Earlier answer")}};
    return ResponseAssistantRequest::realCall(cached, tail, turns, QStringLiteral("What now?"),
                                              model, fastMode, maxTokens,
                                              QStringLiteral("adaptive"), effort);
}

// For tests where the answer matters and the request does not.
ResponseAssistantRequest plainRequest()
{
    return request("Rules", "", 4000, "gpt-5.6-sol", "low", false);
}

} // namespace

class TestOpenAIClient : public QObject
{
    Q_OBJECT

    QTemporaryDir m_home;
    // The client looks up its address in these defaults when a stream starts, so they have to
    // outlive it. The members are declared in that order, and C++ destroys them in reverse.
    std::unique_ptr<UserDefaults> m_defaults;
    std::unique_ptr<ScriptedSseServer> m_server;
    std::unique_ptr<OpenAIClient> m_client;

private Q_SLOTS:
    void init()
    {
        // The path is the same for each test, so a setting that one test changes has to be set
        // again here, as the base address is.
        m_defaults = std::make_unique<UserDefaults>(m_home.filePath("defaults.json"));
        m_server = std::make_unique<ScriptedSseServer>();
        m_defaults->setValue(OpenAIClient::baseAddressKey, m_server->baseUrl());
        m_client = std::make_unique<OpenAIClient>(*m_defaults);
    }

    void cleanup()
    {
        // Reverse order of init: the client goes before the server and the defaults it was built
        // on. Streams are local to the tests and are already gone by now.
        m_client.reset();
        m_server.reset();
        m_defaults.reset();
    }

    void sendsTheRecordedRequest()
    {
        // The stream is held although nothing is read from it, because letting it go would cancel
        // the request.
        auto stream =
            m_client->stream(request("Rules", "", 4000, "gpt-5.6-sol", "low", true), apiKey);
        QTRY_COMPARE(m_server->requestCount(), 1);
        const auto recorded = m_server->requests().constFirst();
        QCOMPARE(recorded.method, "POST");
        QCOMPARE(recorded.path, "/v1/responses");
        // A missing header gives an empty string, so the comparison fails with a readable message.
        // Names are given in lower case, the form in which the server records them.
        const auto header = [&recorded](const char *name) {
            const auto found = recorded.headers.find(QLatin1StringView(name));
            return found == recorded.headers.end() ? QString() : found->second;
        };
        QCOMPARE(header("authorization"), "Bearer " + apiKey);
        QCOMPARE(header("accept"), "text/event-stream");
        QCOMPARE(header("content-type"), "application/json");
        // Beyond those three, only what Qt's transport adds on its own (and the
        // server's own notes of the two addresses).
        const QSet<QString> transport {
            "host",       "content-length", "connection", "accept-encoding", "accept-language",
            "user-agent", "local_addr",     "local_port", "remote_addr",     "remote_port"};
        // The comparisons above catch a header that is missing or wrong; this loop catches one
        // that was added without notice.
        for (const auto &[name, value] : recorded.headers) {
            QVERIFY2(transport.contains(name) || name == "authorization" || name == "accept"
                         || name == "content-type",
                     qPrintable(name));
        }
        // The fast tier travels in the body alone.
        QVERIFY(!recorded.headers.contains("anthropic-beta"));

        const QJsonObject body = QJsonDocument::fromJson(recorded.body).object();
        // QJsonObject returns its keys sorted, hence the alphabetical list. It must match exactly,
        // so a new field in the payload has to be entered here too.
        QCOMPARE(body.keys(),
                 (QStringList {"input", "instructions", "max_output_tokens", "model", "reasoning",
                               "service_tier", "store", "stream"}));
        // Compared as JSON values because toBool would also give false for a missing key, and
        // leaving "store" out is not the same as sending false.
        QCOMPARE(body.value("store"), QJsonValue(false));
        QCOMPARE(body.value("stream"), QJsonValue(true));
        QCOMPARE(body.value("service_tier").toString(), "priority");
        // The order counts: earlier turns from oldest to newest, then the current question. The
        // system text is not among them, since it travels in "instructions".
        QCOMPARE(body.value("input").toArray(),
                 (QJsonArray {QJsonObject {{"role", "user"}, {"content", "Earlier question"}},
                              QJsonObject {{"role", "assistant"}, {"content", "Earlier answer"}},
                              QJsonObject {{"role", "user"}, {"content", "What now?"}}}));
    }

    void buildsTheBody_data()
    {
        // The first six columns make up the request, the last four are what the payload must
        // contain.
        QTest::addColumn<QString>("cached");
        QTest::addColumn<QString>("tail");
        QTest::addColumn<qint64>("maxTokens");
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("effort");
        QTest::addColumn<bool>("fastMode");
        QTest::addColumn<QString>("instructions");
        QTest::addColumn<qint64>("maxOutputTokens");
        QTest::addColumn<QString>("sentEffort");
        QTest::addColumn<QString>("tier");

        // The limit has a floor of 16. Across the first three rows, requests for 1, 16 and 4000
        // tokens are sent as 16, 16 and 4000.
        QTest::newRow("warm-up limit raised to 16")
            << "Rules"
            << "" << qint64(1) << "gpt-5.6-sol"
            << "low" << false << "Rules" << qint64(16) << "low"
            << "default";
        QTest::newRow("16 stays") << "Rules"
                                  << "" << qint64(16) << "gpt-5.6-sol"
                                  << "low" << false << "Rules" << qint64(16) << "low"
                                  << "default";
        QTest::newRow("4000 stays") << "Rules"
                                    << "" << qint64(4000) << "gpt-5.6-sol"
                                    << "low" << true << "Rules" << qint64(4000) << "low"
                                    << "priority";
        // The lowest effort depends on the model: "none" is raised to "low" here, while the next
        // row sends it unchanged.
        QTest::newRow("astra needs at least low")
            << "Rules"
            << "" << qint64(4000) << "gpt-6-astra"
            << "none" << false << "Rules" << qint64(4000) << "low"
            << "default";
        QTest::newRow("luna keeps none") << "Rules"
                                         << "" << qint64(4000) << "gpt-5.6-luna"
                                         << "none" << false << "Rules" << qint64(4000) << "none"
                                         << "default";
        // A model name the client does not know passes through with its effort untouched, and fast
        // mode still selects the priority tier.
        QTest::newRow("unlisted model keeps its effort")
            << "Rules"
            << "" << qint64(4000) << "my-model"
            << "none" << true << "Rules" << qint64(4000) << "none"
            << "priority";
        // A part of nothing but white space is dropped together with the separator, so the other
        // part stands alone without leading line feeds.
        QTest::newRow("blank cached part") << " \n"
                                           << "Tail" << qint64(4000) << "gpt-5.6-sol"
                                           << "high" << false << "Tail" << qint64(4000) << "high"
                                           << "default";
        // Of the three line feeds in the result, the first belongs to the cached part and the
        // other two are the separator. Trimming either part would change the text that is sent.
        QTest::newRow("two parts joined untrimmed")
            << " Rules \n"
            << "\tTail" << qint64(4000) << "gpt-5.6-sol"
            << "high" << false << " Rules \n\n\n\tTail" << qint64(4000) << "high"
            << "default";
        QTest::newRow("both blank") << ""
                                    << " \n\t" << qint64(4000) << "gpt-5.6-sol"
                                    << "high" << false << "" << qint64(4000) << "high"
                                    << "default";
    }

    void buildsTheBody()
    {
        QFETCH(QString, cached);
        QFETCH(QString, tail);
        QFETCH(qint64, maxTokens);
        QFETCH(QString, model);
        QFETCH(QString, effort);
        QFETCH(bool, fastMode);
        QFETCH(QString, instructions);
        QFETCH(qint64, maxOutputTokens);
        QFETCH(QString, sentEffort);
        QFETCH(QString, tier);

        const QJsonObject body =
            OpenAIClient::buildPayload(request(cached, tail, maxTokens, model, effort, fastMode));
        QCOMPARE(body.value("model").toString(), model);
        // toString gives an empty string for an absent key as well, so the row with two blank
        // parts accepts either form.
        QCOMPARE(body.value("instructions").toString(), instructions);
        QCOMPARE(body.value("max_output_tokens").toInteger(), maxOutputTokens);
        // The whole object is compared, so an additional key inside "reasoning" fails as well.
        QCOMPARE(body.value("reasoning").toObject(),
                 (QJsonObject {{"context", "current_turn"}, {"effort", sentEffort}}));
        QCOMPARE(body.value("service_tier").toString(), tier);
        // The request carries the thinking setting "adaptive", but this body expresses effort
        // through "reasoning" alone.
        QVERIFY(!body.contains("thinking"));
    }

    void yieldsTheStreamedEvents_data()
    {
        // In the expected strings a usage item lists just the counts that are known: "in=0" is a
        // real zero, while a count the server did not send is left out.
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("published stream")
            << aiFixture("responses-hello.sse")
            << QStringList {"text Hel", "text lo",
                            "usage in=0 cacheWrite=300 cacheRead=800 out=50 reasoning=20 "
                            "tier=priority",
                            "stop endTurn", "end"};
        QTest::newRow("refusal text never shown")
            << aiFixture("responses-refusal.sse")
            << QStringList {"usage in=40 out=9", "stop refusal", "end"};
        // A response can be reported as completed and still be a refusal. The refusal part in the
        // output decides the stop reason, and its text "No." is not yielded.
        QTest::newRow("refusal part in the completed output")
            << data(R"({"type":"response.completed","response":{"output":[{"type":"message",)"
                    R"("content":[{"type":"refusal","refusal":"No."}]}]}})")
            << QStringList {"usage", "stop refusal", "end"};
        // Without a response object there is no usage item at all. An empty object, as in the row
        // without details, yields a bare "usage".
        QTest::newRow("completed without a response")
            << data(R"({"type":"response.completed"})") << QStringList {"stop endTurn", "end"};
        QTest::newRow("incomplete at the output limit")
            << data(R"({"type":"response.incomplete","response":{"incomplete_details":)"
                    R"({"reason":"max_output_tokens"},"usage":{"output_tokens":16}}})")
            << QStringList {"usage out=16", "stop maxTokens", "end"};
        // Only the output limit has a stop reason of its own here. The reason given in this row is
        // not passed on, so the result is the same as with no details.
        QTest::newRow("incomplete for another reason")
            << data(R"({"type":"response.incomplete","response":{"incomplete_details":)"
                    R"({"reason":"content_filter"}}})")
            << QStringList {"usage", "stop other \"incomplete\"", "end"};
        QTest::newRow("incomplete without details")
            << data(R"({"type":"response.incomplete","response":{}})")
            << QStringList {"usage", "stop other \"incomplete\"", "end"};
        // [DONE], an array, text that is not JSON, an object without a type and a comment all
        // yield nothing. The type is read from the data, so the "event:" line does not turn the
        // fourth one into a completion. A delta that is a number is dropped too.
        QTest::newRow("skipped lines")
            << QByteArray("data: [DONE]\n\ndata: [1,2]\n\ndata: not json\n\n"
                          "event: response.completed\ndata: {\"response\":{}}\n\n"
                          ": comment\n\n")
                + data(R"({"type":"response.output_text.delta","delta":"A"})")
                + data(R"({"type":"response.output_text.delta","delta":7})")
                + data(R"({"type":"response.completed"})")
            << QStringList {"text A", "stop endTurn", "end"};
        // The input count includes the cached tokens, so they are subtracted: 100 - 90 - 30 would
        // be -20 and is held at 0. The two cache counts are passed on unchanged.
        QTest::newRow("cached counts larger than the input")
            << data(R"({"type":"response.completed","response":{"usage":{"input_tokens":100,)"
                    R"("input_tokens_details":{"cached_tokens":90,"cache_write_tokens":30}}}})")
            << QStringList {"usage in=0 cacheWrite=30 cacheRead=90", "stop endTurn", "end"};
        // The first six frames hold both deltas but not the terminal event. The body ends in good
        // order, yet the answer counts as cut off, so an error takes the place of "stop" and
        // "end".
        QTest::newRow("body ends after the deltas")
            << frames(aiFixture("responses-hello.sse")).mid(0, 6).join()
            << QStringList {"text Hel", "text lo",
                            "error: OpenAI stream error: The connection closed before OpenAI "
                            "sent a terminal response."};
        // Usage comes before the error, so the tokens of a failed answer can still be counted.
        // Neither "stop" nor "end" follows an error.
        QTest::newRow("failed response with usage and message")
            << data(R"({"type":"response.output_text.delta","delta":"A"})")
                + data(R"({"type":"response.failed","response":{"usage":{"input_tokens":10,)"
                       R"("output_tokens":2},"error":{"code":"server_error","message":"Boom"}}})")
            << QStringList {"text A", "usage in=10 out=2", "error: OpenAI stream error: Boom"};
        // A null error leaves no message to quote, so a fixed sentence takes its place behind the
        // usual prefix.
        QTest::newRow("failed response without a message")
            << data(R"({"type":"response.failed","response":{"error":null}})")
            << QStringList {"usage", "error: OpenAI stream error: OpenAI response failed."};
        QTest::newRow("error event with its message")
            << data(R"({"type":"error","code":"rate_limit","message":"Slow down"})")
            << QStringList {"error: OpenAI stream error: Slow down"};
        // The message may stand at the top level, as in the row above, or inside an error object;
        // both places have to be read.
        QTest::newRow("error event with its message nested")
            << data(R"({"type":"error","error":{"type":"invalid_request_error",)"
                    R"("code":"context_length_exceeded","message":"Too long"}})")
            << QStringList {"error: OpenAI stream error: Too long"};
        // The prefix and the substitute message use the same words, which is why they appear
        // twice.
        QTest::newRow("error event without a message")
            << data(R"({"type":"error"})")
            << QStringList {"error: OpenAI stream error: OpenAI stream error."};
    }

    void yieldsTheStreamedEvents()
    {
        QFETCH(QByteArray, body);
        QFETCH(QStringList, expected);

        // The script is complete before the request is made, so the result does not depend on
        // timing between the test and the server.
        for (const QByteArray &frame : frames(body))
            m_server->push(frame);
        m_server->endBody();
        auto stream = m_client->stream(plainRequest(), apiKey);
        QCOMPARE(readToEnd(*stream), expected);
    }

    void endsOnlyWhenTheBodyEnds()
    {
        for (const QByteArray &frame : frames(aiFixture("responses-hello.sse")))
            m_server->push(frame);
        auto stream = m_client->stream(plainRequest(), apiKey);
        QStringList items;
        // Reads up to the stop item and no further. The body is still open at this point, so the
        // stream has no end to report yet.
        while (items.isEmpty() || items.constLast() != "stop endTurn")
            items << describe(nextItem(*stream).value());
        // Events after the terminal one are still read: one that arrives proves
        // the stream had not ended.
        m_server->push(data(R"({"type":"response.output_text.done","text":"Hello"})")
                       + data(R"({"type":"response.output_text.delta","delta":"late"})"));
        // The first of the two events repeats finished text and yields nothing, so the next item
        // comes from the late delta.
        QCOMPARE(describe(nextItem(*stream).value()), "text late");
        m_server->endBody();
        QCOMPARE(describe(nextItem(*stream).value()), "end");
    }

    void droppedConnection_data()
    {
        const QString dropped = QStringLiteral(
            "error: OpenAI stream error: The connection closed before OpenAI sent a terminal "
            "response.");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("after the terminal event")
            << aiFixture("responses-hello.sse")
            << QStringList {"text Hel", "text lo",
                            "usage in=0 cacheWrite=300 cacheRead=800 out=50 reasoning=20 "
                            "tier=priority",
                            "stop endTurn", "end"};
        // No line feed follows the data, so the client has to treat what is left in its buffer as
        // a last line once the connection is gone.
        QTest::newRow("terminal event without its line break")
            << QByteArray(R"(data: {"type":"response.completed"})")
            << QStringList {"stop endTurn", "end"};
        // The JSON breaks off in the middle and cannot be parsed, so it does not count as a
        // terminal event even though its type is already readable.
        QTest::newRow("inside the terminal event")
            << QByteArray(R"(data: {"type":"response.completed","response":{"usage")")
            << QStringList {dropped};
        // Gives the same error as the row in yieldsTheStreamedEvents whose body ends properly:
        // without a terminal event the manner of ending makes no difference.
        QTest::newRow("before the terminal event")
            << frames(aiFixture("responses-hello.sse")).mid(0, 6).join()
            << QStringList {"text Hel", "text lo", dropped};
    }

    // A finished answer stays finished however its connection ends.
    void droppedConnection()
    {
        QFETCH(QByteArray, body);
        QFETCH(QStringList, expected);

        for (const QByteArray &frame : frames(body))
            m_server->push(frame);
        // Takes the place of endBody: the connection goes away without the body being finished,
        // which the transport may report as a failure of its own.
        m_server->closeConnection();
        auto stream = m_client->stream(plainRequest(), apiKey);
        QCOMPARE(readToEnd(*stream), expected);
    }

    void reportsHttpFailures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expected");

        // The server's message is ignored for 401, and likewise the body for 429, because the
        // fixed text tells the user what to do. Other codes quote the body.
        QTest::newRow("401 whatever the body")
            << 401 << QByteArray(R"({"error":{"message":"Incorrect API key"}})")
            << "OpenAI rejected your API key. Update it in Settings → AI Response Assistant.";
        QTest::newRow("429")
            << 429 << QByteArray("quota")
            << "OpenAI rate-limited this request or the account needs billing credit. Try "
               "standard mode or check https://platform.openai.com.";
        QTest::newRow("500") << 500 << QByteArray("upstream failed")
                             << "OpenAI API error 500: upstream failed";
        // The body is 4096 one-byte characters and one two-byte character, 4098 bytes in all. When
        // reading stops between the last two bytes the rest is not valid UTF-8, and the message
        // falls back to the status code.
        QTest::newRow("cut inside a character") << 502 << QByteArray(4096, 'x') + "\xc3\xa9"
                                                << "OpenAI API error 502: HTTP 502";
    }

    void reportsHttpFailures()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);

        m_server->setReply({status, {{"Content-Type", "application/json"}}, false, body});
        // Set up before the stream starts, so that it captures what is logged during the whole
        // exchange.
        LogCapture logs;
        auto stream = m_client->stream(plainRequest(), apiKey);
        QCOMPARE(readToEnd(*stream), QStringList {"error: " + expected});
        const QStringList lines = logs.messages("OpenAIClient");
        // One failure gives exactly one line under this category, and it names the status.
        QCOMPARE(lines.size(), 1);
        QVERIFY(lines.constFirst().startsWith(QStringLiteral("OpenAI HTTP %1: ").arg(status)));
        // Goes through all captured entries and not just the client's own category, since the key
        // could also be logged by a layer below.
        for (const auto &entry : logs.entries())
            QVERIFY(!entry.message.contains(apiKey));
    }

    void refusesAnAddressThatWouldSendTheKeyInTheClear()
    {
        // Changed after the client was built and still obeyed, so the address is read when a
        // stream starts. The check must therefore happen there too, not just in the constructor.
        m_defaults->setValue(OpenAIClient::baseAddressKey, QStringLiteral("http://api.openai.com"));
        auto stream = m_client->stream(plainRequest(), apiKey);
        // The refusal arrives as the stream's single item, like other failures, so a caller needs
        // no separate path for it.
        QCOMPARE(readToEnd(*stream),
                 QStringList {"error: The OpenAI API address “http://api.openai.com” is refused: "
                              "it must use https unless it is a loopback address."});
    }
};

QTEST_GUILESS_MAIN(TestOpenAIClient)
#include "tst_OpenAIClient.moc"
