/*
 * Sends a response request to Anthropic's messages endpoint and feeds the streamed reply into the
 * stream object it returns. stream() resolves the address, sets the headers, encodes the body and
 * posts it with handlers that translate each outcome into yield, finish or fail on a shared feed.
 * The body exists in two forms, a QJsonObject and directly written bytes, which have to agree on
 * fields, conditions and cache marks.
 */
#include "assistant/AnthropicClient.h"

#include "assistant/AnthropicSseLineProcessor.h"
#include "assistant/EventStreamExchange.h"
#include "assistant/EventStreamThread.h"
#include "assistant/LanguageModelEndpoint.h"
#include "base/JsonWriter.h"
#include "base/Logging.h"

#include <QJsonArray>

namespace quenrow {

QUENROW_LOGGING_CATEGORY(lcAnthropicClient, "AnthropicClient")

const QString AnthropicClient::baseAddressKey = QStringLiteral("anthropicAPIBaseURL");
const QString AnthropicClient::defaultBaseAddress = QStringLiteral("https://api.anthropic.com");

namespace {

QJsonObject cacheMark(const char *ttl)
{
    return QJsonObject {{QStringLiteral("type"), QStringLiteral("ephemeral")},
                        {QStringLiteral("ttl"), QLatin1StringView(ttl)}};
}

QJsonObject textBlock(const QString &text)
{
    return QJsonObject {{QStringLiteral("type"), QStringLiteral("text")},
                        {QStringLiteral("text"), text}};
}

// The cached prompt comes first and carries the mark, so a tail that changes between requests
// leaves the cached prefix intact. A tail of nothing but white space is dropped.
QJsonArray systemBlocks(const ResponseAssistantRequest &request)
{
    QJsonObject cached = textBlock(request.systemPromptCached);
    cached.insert(QStringLiteral("cache_control"), cacheMark("1h"));
    QJsonArray blocks {cached};
    if (!request.systemPromptTail.trimmed().isEmpty())
        blocks.append(textBlock(request.systemPromptTail));
    return blocks;
}

QJsonArray messages(const ResponseAssistantRequest &request)
{
    // Stays -1 when no assistant turn exists, and then no index matches and no turn is marked. For
    // user, assistant, user, assistant it ends at 3.
    qsizetype newestAssistant = -1;
    for (qsizetype i = 0; i < request.priorTurns.size(); ++i) {
        if (request.priorTurns.at(i).role == ResponseAssistantTurn::Role::assistant)
            newestAssistant = i;
    }
    QJsonArray result;
    for (qsizetype i = 0; i < request.priorTurns.size(); ++i) {
        const ResponseAssistantTurn &turn = request.priorTurns.at(i);
        // Plain turns send their content as a string. The marked one needs an array holding one
        // text block, since the cache mark is a member of a block.
        QJsonValue content = turn.content;
        if (i == newestAssistant) {
            QJsonObject block = textBlock(turn.content);
            block.insert(QStringLiteral("cache_control"), cacheMark("5m"));
            content = QJsonArray {block};
        }
        result.append(QJsonObject {{QStringLiteral("role"), rawValue(turn.role)},
                                   {QStringLiteral("content"), content}});
    }
    // The current message goes last and unmarked, after all earlier turns.
    result.append(QJsonObject {{QStringLiteral("role"), QStringLiteral("user")},
                               {QStringLiteral("content"), request.currentUserMessage}});
    return result;
}

// The writers below put keys in code point order, as JsonWriter does.
void appendTextBlock(QByteArray &out, QStringView text, const char *cacheTtl)
{
    // The ttl is written without escaping, so it must be a plain literal such as "5m"; null leaves
    // the mark out. The text itself is quoted by JsonWriter.
    out += '{';
    if (cacheTtl) {
        out += R"("cache_control":{"ttl":")";
        out += cacheTtl;
        out += R"(","type":"ephemeral"},)";
    }
    out += R"("text":)";
    JsonWriter::appendQuoted(out, text);
    out += R"(,"type":"text"})";
}

// Byte-writing counterpart of one entry in messages(): cached chooses between the block array and
// a plain string.
void appendMessage(QByteArray &out, const QString &role, QStringView content, bool cached)
{
    out += R"({"content":)";
    if (cached) {
        out += '[';
        appendTextBlock(out, content, "5m");
        out += ']';
    } else {
        JsonWriter::appendQuoted(out, content);
    }
    out += R"(,"role":)";
    JsonWriter::appendQuoted(out, role);
    out += '}';
}

} // namespace

AnthropicClient::AnthropicClient(UserDefaults &defaults, QObject *parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_network(std::make_unique<EventStreamThread>())
{ }

AnthropicClient::~AnthropicClient() = default;

int AnthropicClient::openReplies() const
{
    return m_network->openReplies();
}

bool AnthropicClient::supportsFastMode(QStringView model)
{
    // A substring match, so any prefix or suffix around the model family still counts.
    return model.contains(u"opus-5");
}

bool AnthropicClient::supportsThinkingParam(QStringView model)
{
    return model.contains(u"opus-5") || model.contains(u"sonnet-5");
}

bool AnthropicClient::supportsOutputConfigEffort(QStringView model)
{
    return supportsThinkingParam(model);
}

// Builds the body as an object, with the optional fields depending on the model. stream() sends
// the bytes of encodePayload(), so a field or condition changed here has to change there too.
QJsonObject AnthropicClient::buildPayload(const ResponseAssistantRequest &request)
{
    QJsonObject body {
        {QStringLiteral("model"), request.model},
        {QStringLiteral("max_tokens"), request.maxTokens},
        {QStringLiteral("stream"), true},
        {QStringLiteral("system"), systemBlocks(request)},
        {QStringLiteral("messages"), messages(request)},
    };
    if (supportsThinkingParam(request.model))
        body.insert(QStringLiteral("thinking"),
                    QJsonObject {{QStringLiteral("type"), request.thinking}});
    if (supportsOutputConfigEffort(request.model))
        body.insert(QStringLiteral("output_config"),
                    QJsonObject {{QStringLiteral("effort"), request.effort}});
    if (request.fastMode && supportsFastMode(request.model))
        body.insert(QStringLiteral("speed"), QStringLiteral("fast"));
    return body;
}

QByteArray AnthropicClient::encodePayload(const ResponseAssistantRequest &request)
{
    // Counts UTF-16 units, not bytes, so this sizes the buffer as an estimate; text outside ASCII
    // can make it grow. With 4,000 units and 10 turns, 4,000 + 640 + 1,024 = 5,664 bytes are
    // reserved.
    qsizetype textSize = request.systemPromptCached.size() + request.systemPromptTail.size()
        + request.currentUserMessage.size();
    qsizetype newestAssistant = -1;
    for (qsizetype i = 0; i < request.priorTurns.size(); ++i) {
        textSize += request.priorTurns.at(i).content.size();
        if (request.priorTurns.at(i).role == ResponseAssistantTurn::Role::assistant)
            newestAssistant = i;
    }
    QByteArray out;
    // Room for mostly ASCII text and the framing of every turn.
    out.reserve(textSize + 64 * request.priorTurns.size() + 1024);

    // Keys are appended in sorted order by hand: max_tokens, messages, model, output_config,
    // speed, stream, system, thinking. A new field has to be inserted at its sorted place, with
    // the comma that joins it to its neighbour.
    out += R"({"max_tokens":)";
    out += QByteArray::number(request.maxTokens);
    out += R"(,"messages":[)";
    for (qsizetype i = 0; i < request.priorTurns.size(); ++i) {
        const ResponseAssistantTurn &turn = request.priorTurns.at(i);
        appendMessage(out, rawValue(turn.role), turn.content, i == newestAssistant);
        // A comma after every earlier turn is valid because the current message always follows;
        // with no earlier turns the array holds just that message.
        out += ',';
    }
    appendMessage(out, QStringLiteral("user"), request.currentUserMessage, false);
    out += R"(],"model":)";
    JsonWriter::appendQuoted(out, request.model);
    if (supportsOutputConfigEffort(request.model)) {
        out += R"(,"output_config":{"effort":)";
        JsonWriter::appendQuoted(out, request.effort);
        out += '}';
    }
    if (request.fastMode && supportsFastMode(request.model))
        out += R"(,"speed":"fast")";
    out += R"(,"stream":true,"system":[)";
    appendTextBlock(out, request.systemPromptCached, "1h");
    // Same test as in systemBlocks(), so the separating comma appears only when a second block
    // follows.
    if (!request.systemPromptTail.trimmed().isEmpty()) {
        out += ',';
        appendTextBlock(out, request.systemPromptTail, nullptr);
    }
    out += ']';
    if (supportsThinkingParam(request.model)) {
        out += R"(,"thinking":{"type":)";
        JsonWriter::appendQuoted(out, request.thinking);
        out += '}';
    }
    out += '}';
    return out;
}

std::unique_ptr<ResponseAssistantStream>
AnthropicClient::stream(const ResponseAssistantRequest &request, const QString &apiKey)
{
    // Made before the address is checked, so that a refusal reaches the caller as a failed stream
    // and not as a null pointer.
    auto stream = std::make_unique<ResponseAssistantStream>();
    const auto url = LanguageModelEndpoint::resolve(m_defaults, baseAddressKey, defaultBaseAddress,
                                                    QStringLiteral("/v1/messages"));
    // The error value is the refused address itself; it goes into both the log line and the
    // stream's error, and nothing is posted.
    if (!url) {
        qCWarning(lcAnthropicClient, "Refused the API address %s: it is neither https nor loopback",
                  qUtf8Printable(url.error()));
        stream->fail(ResponseAssistantEndpointError {QStringLiteral("Anthropic"), url.error()});
        return stream;
    }

    QNetworkRequest http = EventStreamExchange::request(*url);
    http.setRawHeader(QByteArrayLiteral("x-api-key"), apiKey.toUtf8());
    http.setRawHeader(QByteArrayLiteral("anthropic-version"), QByteArrayLiteral("2023-06-01"));
    // Must use the same condition as the "speed" field in the body, so that the header and the
    // field are sent together or not at all.
    if (request.fastMode && supportsFastMode(request.model))
        http.setRawHeader(QByteArrayLiteral("anthropic-beta"),
                          QByteArrayLiteral("fast-mode-2026-02-01"));

    const QByteArray payload = encodePayload(request);
    // The handlers share this feed and never touch the stream object, whose ownership passes to
    // the caller on return.
    const std::shared_ptr<EventStreamThread::Feed> target = m_network->feed(*stream);
    // Shared by the line and end-of-body handlers, because the parsing state built up line by line
    // decides how the end of the body is judged.
    auto processor = std::make_shared<AnthropicSseLineProcessor>();
    EventStreamExchange::Handlers handlers;
    // Returns false while the processor wants more lines, and true once this line has finished or
    // failed the reply. Events go to the feed from inside process(), before its step is looked at.
    handlers.line = [target, processor](const QString &line) {
        const auto step = processor->process(
            line, [target](const AnthropicStreamEvent &event) { target->yield(event); });
        if (step == AnthropicSseLineProcessor::Step::more)
            return false;
        // The processor's error is dereferenced for the failed step alone; the other terminal step
        // is a normal finish.
        if (step == AnthropicSseLineProcessor::Step::failed)
            target->fail(*processor->error());
        else
            target->finish();
        return true;
    };
    // Covers a body that ends without a line having closed the reply. The processor decides
    // whether what it has seen so far counts as complete or as an error.
    handlers.endOfBody = [target, processor] {
        if (const auto error = processor->finishAtEndOfBody())
            target->fail(*error);
        else
            target->finish();
    };
    // The status and body go to the log and also into the error, so the reader of the stream can
    // tell an HTTP refusal from the network failures below.
    handlers.httpFailure = [target](int status, const QString &body) {
        qCCritical(lcAnthropicClient, "Anthropic HTTP %d: %s", status, qUtf8Printable(body));
        target->fail(AnthropicClientError::httpError(status, body));
    };
    handlers.networkFailure = [target](QNetworkReply::NetworkError code, const QString &message) {
        target->fail(ResponseAssistantNetworkError {code, message});
    };
    handlers.invalidResponse = [target] { target->fail(AnthropicClientError::invalidResponse()); };
    handlers.idleTimeout = [target](int seconds) {
        target->fail(
            ResponseAssistantNetworkError::stoppedSending(QStringLiteral("Anthropic"), seconds));
    };
    // Posted last, once every handler is set, since the handlers are moved away here. The payload
    // is already encoded, so the request object need not outlive this call.
    m_network->post(http, payload, std::move(handlers), target);
    return stream;
}

} // namespace quenrow
