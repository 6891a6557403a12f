#pragma once

#include "assistant/AnthropicClientError.h"
#include "assistant/OpenAIClientError.h"

#include <QNetworkReply>
#include <QString>

#include <variant>

namespace quenrow {

// The request could not be sent or read; Qt's own error, passed on unchanged.
struct ResponseAssistantNetworkError
{
    QNetworkReply::NetworkError code = QNetworkReply::UnknownNetworkError;
    QString message;

    // The provider sent nothing for `seconds`: a time-out, not the user's cancel.
    static ResponseAssistantNetworkError stoppedSending(const QString &service, int seconds);

    bool operator==(const ResponseAssistantNetworkError &) const = default;
};

// A configured base address that would carry the API key in the clear.
struct ResponseAssistantEndpointError
{
    QString service; // "Anthropic", "OpenAI"
    QString address;

    bool operator==(const ResponseAssistantEndpointError &) const = default;
};

// What ended a stream with an error.
using ResponseAssistantStreamError =
    std::variant<AnthropicClientError, OpenAIClientError, ResponseAssistantNetworkError,
                 ResponseAssistantEndpointError>;

// The text the answer panel shows for the error.
QString description(const ResponseAssistantStreamError &error);

} // namespace quenrow
