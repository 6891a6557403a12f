/*
 * Builds the three kinds of OpenAI failure and words them for the user. Each factory fills only
 * the fields its kind uses, and description() picks its text by kind, then by HTTP status.
 */
#include "assistant/OpenAIClientError.h"

namespace quenrow {

const QString OpenAIClientError::platformSite = QStringLiteral("https://platform.openai.com");

OpenAIClientError OpenAIClientError::httpError(qint64 status, const QString &body)
{
    OpenAIClientError error;
    error.m_kind = Kind::httpError;
    error.m_status = status;
    error.m_text = body;
    return error;
}

OpenAIClientError OpenAIClientError::streamError(const QString &message)
{
    OpenAIClientError error;
    error.m_kind = Kind::streamError;
    error.m_text = message;
    return error;
}

OpenAIClientError OpenAIClientError::invalidResponse()
{
    // The member defaults already describe this kind: invalidResponse, status 0 and no text.
    return OpenAIClientError();
}

QString OpenAIClientError::description() const
{
    switch (m_kind) {
    case Kind::httpError:
        // Statuses 401 and 429 get advice in place of the body. Any other shows both, so 500 with
        // body "oops" reads "OpenAI API error 500: oops".
        if (m_status == 401)
            return QStringLiteral(
                "OpenAI rejected your API key. Update it in Settings → AI Response Assistant.");
        if (m_status == 429)
            return QStringLiteral("OpenAI rate-limited this request or the account needs billing "
                                  "credit. Try standard mode or check ")
                + platformSite + u'.';
        return QStringLiteral("OpenAI API error ") + QString::number(m_status)
            + QStringLiteral(": ") + m_text;
    case Kind::streamError:
        return QStringLiteral("OpenAI stream error: ") + m_text;
    case Kind::invalidResponse:
        return QStringLiteral("OpenAI returned an unexpected response shape.");
    }
    // Reached only by a value outside the enum, since each case returns.
    return QString();
}

} // namespace quenrow
