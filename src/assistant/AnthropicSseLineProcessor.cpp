/*
 * Decodes a Messages event stream one line at a time. An "event:" line is remembered until a blank
 * line, and each "data:" line is parsed as a JSON object of its own, whose type decides whether
 * text, usage or a stop reason is emitted. The returned step tells the caller whether to read on.
 * The object carries state between lines, so one instance serves one stream, and
 * finishAtEndOfBody() is asked when the body runs out.
 */
#include "assistant/AnthropicSseLineProcessor.h"

#include "assistant/EventStreamFields.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace quenrow {

namespace {

// Leaves reasoningTokens and serviceTier unset, as they do not come from this provider.
AnthropicUsage startUsage(const QJsonObject &usage)
{
    AnthropicUsage result;
    result.inputTokens = jsonInteger(usage.value(QLatin1StringView("input_tokens")));
    result.cacheCreationInputTokens =
        jsonInteger(usage.value(QLatin1StringView("cache_creation_input_tokens")));
    result.cacheReadInputTokens =
        jsonInteger(usage.value(QLatin1StringView("cache_read_input_tokens")));
    result.outputTokens = jsonInteger(usage.value(QLatin1StringView("output_tokens")));
    return result;
}

} // namespace

AnthropicSseLineProcessor::Step AnthropicSseLineProcessor::process(const QString &line,
                                                                   const Emit &emit)
{
    if (line.isEmpty()) {
        // A blank line ends an event, so its name must not carry over to data that follows without
        // one.
        m_currentEvent.clear();
        return Step::more;
    }
    if (line.startsWith(QLatin1StringView("event:"))) {
        // The 6 is the length of "event:", and the 5 below that of "data:".
        m_currentEvent = eventStreamFieldValue(line, 6).toString();
        return Step::more;
    }
    if (line.startsWith(QLatin1StringView("data:")))
        return processData(eventStreamFieldValue(line, 5), emit);
    // Other lines, such as comments starting with a colon, are skipped without ending the stream.
    return Step::more;
}

AnthropicSseLineProcessor::Step AnthropicSseLineProcessor::processData(QStringView payload,
                                                                       const Emit &emit)
{
    const QJsonDocument document = QJsonDocument::fromJson(payload.toUtf8());
    // Malformed JSON yields a null document, so it is ignored here like an array would be.
    if (!document.isObject())
        return Step::more;
    const QJsonObject object = document.object();
    const QJsonValue typeValue = object.value(QLatin1StringView("type"));
    // The type inside the JSON wins; the "event:" name serves only when the object has no string
    // type.
    const QString type = typeValue.isString() ? typeValue.toString() : m_currentEvent;

    if (type == QLatin1StringView("message_start")) {
        const QJsonValue message = object.value(QLatin1StringView("message"));
        const QJsonValue usage = message.toObject().value(QLatin1StringView("usage"));
        if (message.isObject() && usage.isObject())
            emit(AnthropicStreamEvent::usage(startUsage(usage.toObject())));
    } else if (type == QLatin1StringView("content_block_delta")) {
        const QJsonObject delta = object.value(QLatin1StringView("delta")).toObject();
        const QJsonValue text = delta.value(QLatin1StringView("text"));
        // Other kinds of delta are dropped, so only answer text reaches the consumer.
        if (delta.value(QLatin1StringView("type")).toString() == QLatin1StringView("text_delta")
            && text.isString())
            emit(AnthropicStreamEvent::textDelta(text.toString()));
    } else if (type == QLatin1StringView("message_delta")) {
        const QJsonValue reason = object.value(QLatin1StringView("delta"))
                                      .toObject()
                                      .value(QLatin1StringView("stop_reason"));
        // A null or absent stop_reason emits nothing; a present one goes out before the usage of
        // the same event.
        if (reason.isString())
            emit(AnthropicStreamEvent::stop(AnthropicStopReason::fromRaw(reason.toString())));
        // Cumulative counts: every one it carries replaces the one before.
        const QJsonValue usage = object.value(QLatin1StringView("usage"));
        const AnthropicUsage report = startUsage(usage.toObject());
        // A usage object with none of the four counts equals a default report and is not passed
        // on.
        if (usage.isObject() && report != AnthropicUsage())
            emit(AnthropicStreamEvent::usage(report));
    } else if (type == QLatin1StringView("message_stop")) {
        m_receivedMessageStop = true;
        return Step::complete;
    } else if (type == QLatin1StringView("error")) {
        const QJsonValue message =
            object.value(QLatin1StringView("error")).toObject().value(QLatin1StringView("message"));
        // Stored before returning, so error() is filled by the time the caller sees Step::failed.
        m_error = AnthropicClientError::streamError(
            message.isString() ? message.toString() : QStringLiteral("stream error"));
        return Step::failed;
    }
    return Step::more;
}

std::optional<AnthropicClientError> AnthropicSseLineProcessor::finishAtEndOfBody() const
{
    // Looks at this flag alone; the cause of a failed step is found in error() instead.
    if (m_receivedMessageStop)
        return std::nullopt;
    return AnthropicClientError::missingMessageStop();
}

} // namespace quenrow
