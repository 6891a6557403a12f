/*
 * Sends one request to the Responses API and passes what comes back into a stream the caller
 * holds. stream() resolves the address, builds the JSON body and hands the network thread a set of
 * handlers. These share one decoder, which remembers whether a terminal event came, and one feed,
 * through which events and errors reach the stream. Each handler that reports a failure does so
 * through that feed, so the caller finds errors in the stream, a refused address included.
 */
#include "assistant/OpenAIClient.h"

#include "assistant/EventStreamExchange.h"
#include "assistant/EventStreamThread.h"
#include "assistant/LanguageModelEndpoint.h"
#include "assistant/OpenAIEventDecoder.h"
#include "base/JsonWriter.h"
#include "base/Logging.h"
#include "preferences/OpenAIResponseAssistantModel.h"

#include <QJsonArray>

namespace quenrow {

QUENROW_LOGGING_CATEGORY(lcOpenAIClient, "OpenAIClient")

const QString OpenAIClient::baseAddressKey = QStringLiteral("openAIAPIBaseURL");
const QString OpenAIClient::defaultBaseAddress = QStringLiteral("https://api.openai.com");

namespace {

// The smallest output limit the Responses API takes; a warm-up asks for 1.
constexpr qint64 minimumOutputTokens = 16;

// Joins the cached and the tail part of the system prompt with a blank line. A blank part is
// dropped, so no stray separator is left, and two blank parts give an empty string.
QString instructions(const ResponseAssistantRequest &request)
{
    QStringList parts;
    for (const QString &part : {request.systemPromptCached, request.systemPromptTail}) {
        if (!part.trimmed().isEmpty())
            parts << part;
    }
    return parts.join(QStringLiteral("\n\n"));
}

// The prior turns keep their order and the current message comes last, as a user turn, even when
// there are no prior turns.
QJsonArray input(const ResponseAssistantRequest &request)
{
    QJsonArray result;
    for (const ResponseAssistantTurn &turn : request.priorTurns)
        result.append(QJsonObject {{QStringLiteral("role"), rawValue(turn.role)},
                                   {QStringLiteral("content"), turn.content}});
    result.append(QJsonObject {{QStringLiteral("role"), QStringLiteral("user")},
                               {QStringLiteral("content"), request.currentUserMessage}});
    return result;
}

QString effort(const ResponseAssistantRequest &request)
{
    const auto model = openAIResponseAssistantModelFromRawValue(request.model);
    // A model the enum does not know keeps the requested effort unchanged; a known one has it
    // mapped by reasoningEffort().
    return model ? reasoningEffort(*model, request.effort) : request.effort;
}

} // namespace

OpenAIClient::OpenAIClient(UserDefaults &defaults, QObject *parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_network(std::make_unique<EventStreamThread>())
{ }

OpenAIClient::~OpenAIClient() = default;

QJsonObject OpenAIClient::buildPayload(const ResponseAssistantRequest &request)
{
    // A limit below the minimum is raised, so a request for 1 token is sent as 16, while 4000
    // stays 4000.
    return QJsonObject {
        {QStringLiteral("model"), request.model},
        {QStringLiteral("instructions"), instructions(request)},
        {QStringLiteral("input"), input(request)},
        {QStringLiteral("max_output_tokens"), std::max(request.maxTokens, minimumOutputTokens)},
        {QStringLiteral("reasoning"),
         QJsonObject {{QStringLiteral("effort"), effort(request)},
                      {QStringLiteral("context"), QStringLiteral("current_turn")}}},
        {QStringLiteral("service_tier"),
         request.fastMode ? QStringLiteral("priority") : QStringLiteral("default")},
        {QStringLiteral("store"), false},
        {QStringLiteral("stream"), true},
    };
}

std::unique_ptr<ResponseAssistantStream>
OpenAIClient::stream(const ResponseAssistantRequest &request, const QString &apiKey)
{
    auto stream = std::make_unique<ResponseAssistantStream>();
    const auto url = LanguageModelEndpoint::resolve(m_defaults, baseAddressKey, defaultBaseAddress,
                                                    QStringLiteral("/v1/responses"));
    // The failure is put into the stream before it is returned, so the caller needs no second
    // error path. No request is posted and the key goes nowhere.
    if (!url) {
        qCWarning(lcOpenAIClient, "Refused the API address %s: it is neither https nor loopback",
                  qUtf8Printable(url.error()));
        stream->fail(ResponseAssistantEndpointError {QStringLiteral("OpenAI"), url.error()});
        return stream;
    }

    QNetworkRequest http = EventStreamExchange::request(*url);
    http.setRawHeader(QByteArrayLiteral("Authorization"), "Bearer " + apiKey.toUtf8());

    const QByteArray payload = JsonWriter::compact(buildPayload(request));
    const std::shared_ptr<EventStreamThread::Feed> target = m_network->feed(*stream);
    // Shared ownership keeps the decoder alive as long as a handler holds it, after this function
    // has returned.
    auto decoder = std::make_shared<OpenAIEventDecoder>();
    EventStreamExchange::Handlers handlers;
    // Reading goes on after the terminal event until the body ends.
    handlers.line = [target, decoder](const QString &line) {
        // The two results have opposite senses: process() returns true while the stream is good,
        // this handler returns true only once it has failed. error() holds a value whenever
        // process() returns false, so it can be dereferenced below.
        if (decoder->process(line,
                             [target](const AnthropicStreamEvent &event) { target->yield(event); }))
            return false;
        target->fail(*decoder->error());
        return true;
    };
    // A body may end early without a network error. Only the terminal flag tells a whole answer
    // from a cut one, so text already yielded does not make the stream succeed.
    handlers.endOfBody = [target, decoder] {
        if (decoder->sawTerminal())
            target->finish();
        else
            target->fail(OpenAIClientError::streamError(
                QStringLiteral("The connection closed before OpenAI sent a terminal response.")));
    };
    handlers.httpFailure = [target](int status, const QString &body) {
        qCCritical(lcOpenAIClient, "OpenAI HTTP %d: %s", status, qUtf8Printable(body));
        target->fail(OpenAIClientError::httpError(status, body));
    };
    handlers.networkFailure = [target](QNetworkReply::NetworkError code, const QString &message) {
        target->fail(ResponseAssistantNetworkError {code, message});
    };
    handlers.invalidResponse = [target] { target->fail(OpenAIClientError::invalidResponse()); };
    handlers.idleTimeout = [target](int seconds) {
        target->fail(
            ResponseAssistantNetworkError::stoppedSending(QStringLiteral("OpenAI"), seconds));
    };
    handlers.delivered = [decoder] { return decoder->sawTerminal(); };
    m_network->post(http, payload, std::move(handlers), target);
    return stream;
}

} // namespace quenrow
