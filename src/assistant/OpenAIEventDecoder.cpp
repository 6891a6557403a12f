/*
 * Decodes a Responses event stream line by line into the events both clients share. process()
 * strips the field name, parses the JSON and passes the object to processEvent(), which emits the
 * usage of a failed response and then whatever decodeEvent() yields. The refusal flag, the
 * terminal flag and the error last from line to line, because a refusal may be announced long
 * before the event that ends the response. Use one decoder for each response, as nothing resets
 * them.
 */
#include "assistant/OpenAIEventDecoder.h"

#include "assistant/EventStreamFields.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace quenrow {

namespace {

// Gives one usage event, or none when the response is not an object. Missing nested objects read
// as empty ones, so a response without usage still yields an event.
QList<AnthropicStreamEvent> usageEvent(const QJsonValue &response)
{
    if (!response.isObject())
        return {};
    const QJsonObject object = response.toObject();
    const QJsonObject usage = object.value(QLatin1StringView("usage")).toObject();
    const QJsonObject inputDetails =
        usage.value(QLatin1StringView("input_tokens_details")).toObject();
    const QJsonObject outputDetails =
        usage.value(QLatin1StringView("output_tokens_details")).toObject();

    AnthropicUsage report;
    report.cacheReadInputTokens =
        jsonInteger(inputDetails.value(QLatin1StringView("cached_tokens")));
    report.cacheCreationInputTokens =
        jsonInteger(inputDetails.value(QLatin1StringView("cache_write_tokens")));
    if (const auto input = jsonInteger(usage.value(QLatin1StringView("input_tokens")))) {
        // The input count includes the cached parts, which are reported apart. With 1000 input
        // tokens, 600 read from the cache and 100 written to it, 300 are uncached. A missing part
        // counts as 0, and the result is held at 0 should the parts exceed the whole.
        const qint64 uncached = *input - report.cacheReadInputTokens.value_or(0)
            - report.cacheCreationInputTokens.value_or(0);
        report.inputTokens = std::max<qint64>(uncached, 0);
    }
    report.outputTokens = jsonInteger(usage.value(QLatin1StringView("output_tokens")));
    report.reasoningTokens =
        jsonInteger(outputDetails.value(QLatin1StringView("reasoning_tokens")));
    const QJsonValue tier = object.value(QLatin1StringView("service_tier"));
    if (tier.isString())
        report.serviceTier = tier.toString();
    return {AnthropicStreamEvent::usage(report)};
}

// Looks through the content parts of each output item for one of type "refusal". Values of another
// shape read as empty, so they simply do not match.
bool responseContainsRefusal(const QJsonValue &response)
{
    const QJsonValue output = response.toObject().value(QLatin1StringView("output"));
    for (const QJsonValue &item : output.toArray()) {
        for (const QJsonValue &part :
             item.toObject().value(QLatin1StringView("content")).toArray()) {
            if (part.toObject().value(QLatin1StringView("type")).toString()
                == QLatin1StringView("refusal"))
                return true;
        }
    }
    return false;
}

} // namespace

// Lines that carry nothing to decode return true, so the caller reads on: other fields, the
// "[DONE]" mark and data that is not a JSON object.
bool OpenAIEventDecoder::process(const QString &line, const Emit &emit)
{
    if (!line.startsWith(QLatin1StringView("data:")))
        return true;
    // 5 is the length of "data:", where the field's value begins.
    const QStringView payload = eventStreamFieldValue(line, 5);
    if (payload == QLatin1StringView("[DONE]"))
        return true;
    const QJsonDocument document = QJsonDocument::fromJson(payload.toUtf8());
    if (!document.isObject())
        return true;
    const DecodedEvent decoded = processEvent(document.object(), m_sawRefusal, emit, m_error);
    // The flag is only ever raised here, so an event after the terminal one cannot clear it.
    if (decoded.isTerminal)
        m_sawTerminal = true;
    return !m_error;
}

OpenAIEventDecoder::DecodedEvent
OpenAIEventDecoder::processEvent(const QJsonObject &event, bool &sawRefusal, const Emit &emit,
                                 std::optional<OpenAIClientError> &error)
{
    // The usage must go out before decodeEvent() sets the error, since the caller fails the stream
    // once process() returns false. Tokens spent on a failed response are thus still reported.
    for (const AnthropicStreamEvent &usage : usageEventsBeforeFailure(event))
        emit(usage);
    const DecodedEvent decoded = decodeEvent(event, sawRefusal, error);
    for (const AnthropicStreamEvent &decodedEvent : decoded.events)
        emit(decodedEvent);
    return decoded;
}

// Empty for every type but "response.failed". The completed and incomplete events bring their
// usage from decodeEvent(), so nothing is counted twice.
QList<AnthropicStreamEvent> OpenAIEventDecoder::usageEventsBeforeFailure(const QJsonObject &event)
{
    const QJsonValue response = event.value(QLatin1StringView("response"));
    if (event.value(QLatin1StringView("type")).toString() != QLatin1StringView("response.failed")
        || !response.isObject())
        return {};
    return usageEvent(response);
}

// Maps one event object by its type. An error is returned through the parameter with no events and
// isTerminal false, so a failed response never counts as a terminal one.
OpenAIEventDecoder::DecodedEvent
OpenAIEventDecoder::decodeEvent(const QJsonObject &event, bool &sawRefusal,
                                std::optional<OpenAIClientError> &error)
{
    const QJsonValue typeValue = event.value(QLatin1StringView("type"));
    if (!typeValue.isString())
        return {};
    const QString type = typeValue.toString();
    const QJsonValue response = event.value(QLatin1StringView("response"));

    if (type == QLatin1StringView("response.output_text.delta")) {
        const QJsonValue delta = event.value(QLatin1StringView("delta"));
        if (!delta.isString())
            return {};
        return {{AnthropicStreamEvent::textDelta(delta.toString())}, false};
    }
    if (type == QLatin1StringView("response.refusal.delta")
        || type == QLatin1StringView("response.refusal.done")) {
        // Refusal text is not emitted; the flag alone is kept and decides the stop reason when the
        // response completes.
        sawRefusal = true;
        return {};
    }
    if (type == QLatin1StringView("response.completed")) {
        // The final response is searched too, which finds a refusal that no earlier event
        // announced.
        sawRefusal = sawRefusal || responseContainsRefusal(response);
        // The usage precedes the stop event, so a reader that ends at the stop has the counts
        // already.
        QList<AnthropicStreamEvent> events = usageEvent(response);
        events.append(AnthropicStreamEvent::stop(
            {sawRefusal ? AnthropicStopReason::Kind::refusal : AnthropicStopReason::Kind::endTurn,
             QString()}));
        return {events, true};
    }
    if (type == QLatin1StringView("response.incomplete")) {
        QList<AnthropicStreamEvent> events = usageEvent(response);
        const QJsonValue reason = response.toObject()
                                      .value(QLatin1StringView("incomplete_details"))
                                      .toObject()
                                      .value(QLatin1StringView("reason"));
        // Only "max_output_tokens" means the limit was hit. Another reason, or none, becomes the
        // general "incomplete" stop, which still ends the stream normally and not as an error.
        events.append(AnthropicStreamEvent::stop(
            reason.toString() == QLatin1StringView("max_output_tokens")
                ? AnthropicStopReason {AnthropicStopReason::Kind::maxTokens, QString()}
                : AnthropicStopReason::other(QStringLiteral("incomplete"))));
        return {events, true};
    }
    if (type == QLatin1StringView("response.failed")) {
        const QJsonValue message = response.toObject()
                                       .value(QLatin1StringView("error"))
                                       .toObject()
                                       .value(QLatin1StringView("message"));
        error = OpenAIClientError::streamError(
            message.isString() ? message.toString() : QStringLiteral("OpenAI response failed."));
        return {};
    }
    if (type == QLatin1StringView("error")) {
        // The message stands at the top, or nested under "error" as in the API's
        // other error bodies.
        QJsonValue message = event.value(QLatin1StringView("message"));
        if (!message.isString())
            message = event.value(QLatin1StringView("error"))
                          .toObject()
                          .value(QLatin1StringView("message"));
        error = OpenAIClientError::streamError(
            message.isString() ? message.toString() : QStringLiteral("OpenAI stream error."));
        return {};
    }
    // Event types not handled above are skipped without an error, so a new kind of event does not
    // break the stream.
    return {};
}

} // namespace quenrow
