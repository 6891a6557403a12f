#pragma once

#include "assistant/AnthropicStreamEvent.h"
#include "assistant/OpenAIClientError.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace quenrow {

// Turns the lines of one Responses event stream into stream events. Only
// "data:" lines count; the event names are never read.
class OpenAIEventDecoder
{
public:
    struct DecodedEvent
    {
        QList<AnthropicStreamEvent> events;
        bool isTerminal = false; // a completed or incomplete response
    };

    using Emit = std::function<void(const AnthropicStreamEvent &)>;

    // One line without its break; false when the stream failed (see error()).
    bool process(const QString &line, const Emit &emit);
    bool sawTerminal() const { return m_sawTerminal; }
    bool sawRefusal() const { return m_sawRefusal; }
    const std::optional<OpenAIClientError> &error() const { return m_error; }

    // One event object: the usage of a failed response first, then what it decodes to.
    static DecodedEvent processEvent(const QJsonObject &event, bool &sawRefusal, const Emit &emit,
                                     std::optional<OpenAIClientError> &error);
    static DecodedEvent decodeEvent(const QJsonObject &event, bool &sawRefusal,
                                    std::optional<OpenAIClientError> &error);
    static QList<AnthropicStreamEvent> usageEventsBeforeFailure(const QJsonObject &event);

private:
    bool m_sawRefusal = false;
    bool m_sawTerminal = false;
    std::optional<OpenAIClientError> m_error;
};

} // namespace quenrow
