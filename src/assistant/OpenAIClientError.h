#pragma once

#include <QString>

namespace quenrow {

// Why an OpenAI request failed; description() is the text the answer panel shows.
class OpenAIClientError
{
public:
    enum class Kind {
        httpError, // any status other than 200
        streamError, // a failed response, an "error" event, or no terminal event
        invalidResponse,
    };

    static OpenAIClientError httpError(qint64 status, const QString &body);
    static OpenAIClientError streamError(const QString &message);
    static OpenAIClientError invalidResponse();

    Kind kind() const { return m_kind; }
    qint64 status() const { return m_status; }
    // The collected error body, or the stream error's message.
    const QString &text() const { return m_text; }
    QString description() const;

    bool operator==(const OpenAIClientError &) const = default;

    static const QString platformSite;

private:
    Kind m_kind = Kind::invalidResponse;
    qint64 m_status = 0;
    QString m_text;
};

} // namespace quenrow
