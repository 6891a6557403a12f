#pragma once

#include <QString>

namespace quenrow {

// Why an Anthropic request failed; description() is the text the answer panel shows.
class AnthropicClientError
{
public:
    enum class Kind {
        httpError, // any status other than 200
        streamError, // an "error" event in the stream
        invalidResponse,
        missingMessageStop, // the body ended before "message_stop"
    };

    static AnthropicClientError httpError(qint64 status, const QString &body);
    static AnthropicClientError streamError(const QString &message);
    static AnthropicClientError invalidResponse();
    static AnthropicClientError missingMessageStop();

    Kind kind() const { return m_kind; }
    qint64 status() const { return m_status; }
    // The collected error body, or the provider's stream-error message.
    const QString &text() const { return m_text; }
    QString description() const;

    bool operator==(const AnthropicClientError &) const = default;

    static const QString billingPage;

private:
    // The user text of an HTTP failure; the body tests are case-sensitive.
    static QString friendly(qint64 status, const QString &body);

    Kind m_kind = Kind::invalidResponse;
    qint64 m_status = 0;
    QString m_text;
};

} // namespace quenrow
