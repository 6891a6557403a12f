#pragma once

#include "assistant/AnthropicClientError.h"
#include "assistant/AnthropicStreamEvent.h"

#include <QString>

#include <functional>
#include <optional>

namespace quenrow {

// Turns the lines of one Messages event stream into stream events.
class AnthropicSseLineProcessor
{
public:
    enum class Step {
        more, // keep reading
        complete, // "message_stop": the stream is over, the rest is not read
        failed, // an "error" event; see error()
    };

    using Emit = std::function<void(const AnthropicStreamEvent &)>;

    // One line without its break.
    Step process(const QString &line, const Emit &emit);
    // The failure of a body that ended here: none once "message_stop" was seen.
    std::optional<AnthropicClientError> finishAtEndOfBody() const;

    const std::optional<AnthropicClientError> &error() const { return m_error; }

private:
    Step processData(QStringView payload, const Emit &emit);

    QString m_currentEvent;
    bool m_receivedMessageStop = false;
    std::optional<AnthropicClientError> m_error;
};

} // namespace quenrow
