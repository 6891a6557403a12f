/*
 * Builds the failure values of an Anthropic request and turns them into display text. The
 * factories store only the raw facts, and description() picks the wording on each call, so kind,
 * status and body stay available for comparison. Only HTTP failures go through friendly(), which
 * maps known statuses to advice.
 */
#include "assistant/AnthropicClientError.h"

namespace quenrow {

const QString AnthropicClientError::billingPage =
    QStringLiteral("https://console.anthropic.com/settings/billing");

AnthropicClientError AnthropicClientError::httpError(qint64 status, const QString &body)
{
    AnthropicClientError error;
    error.m_kind = Kind::httpError;
    error.m_status = status;
    error.m_text = body;
    return error;
}

AnthropicClientError AnthropicClientError::streamError(const QString &message)
{
    AnthropicClientError error;
    error.m_kind = Kind::streamError;
    error.m_text = message;
    return error;
}

AnthropicClientError AnthropicClientError::invalidResponse()
{
    // Relies on the member defaults: a default-constructed error already has the kind
    // invalidResponse, status 0 and no text.
    return AnthropicClientError();
}

AnthropicClientError AnthropicClientError::missingMessageStop()
{
    AnthropicClientError error;
    error.m_kind = Kind::missingMessageStop;
    return error;
}

QString AnthropicClientError::description() const
{
    switch (m_kind) {
    case Kind::httpError:
        return friendly(m_status, m_text);
    case Kind::streamError:
        return QStringLiteral("Stream error: ") + m_text;
    case Kind::invalidResponse:
        return QStringLiteral("Anthropic returned an unexpected response shape.");
    case Kind::missingMessageStop:
        return QStringLiteral("Anthropic ended the stream before its terminal event.");
    }
    // Reached only if m_kind holds a value outside the enumeration, since each case above returns.
    return QString();
}

QString AnthropicClientError::friendly(qint64 status, const QString &body)
{
    // The body must match too: a 400 for any other reason falls through to the generic text, which
    // shows the body.
    if (status == 400 && body.contains(QLatin1StringView("credit balance is too low")))
        return QStringLiteral("Your Anthropic account is out of credit. Top up at %1.")
            .arg(billingPage);
    if (status == 401)
        return QStringLiteral(
            "Anthropic rejected your API key. Update it in Settings → AI Response Assistant.");
    // Must come before the plain 429 test, which would otherwise catch this case and advise
    // waiting, although the advice here is to change a setting.
    if (status == 429 && body.contains(QLatin1StringView("fast mode input tokens")))
        return QStringLiteral("Fast Mode isn't enabled on your Anthropic org for this model. Turn "
                              "Fast Mode OFF in Settings → AI Response Assistant to unblock this.");
    if (status == 429)
        return QStringLiteral("Anthropic rate-limited this request. Wait 30 seconds or reduce "
                              "the transcript window in Settings.");
    if (status == 529)
        return QStringLiteral("Anthropic is overloaded (529). Wait a moment and retry.");
    // Keeps the raw body visible: status 500 with body "oops" gives "Anthropic API error 500:
    // oops".
    return QStringLiteral("Anthropic API error ") + QString::number(status) + QStringLiteral(": ")
        + body;
}

} // namespace quenrow
