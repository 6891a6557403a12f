/*
 * Turns whatever ended a stream into display text: std::visit picks the Describe overload for the
 * error the variant holds.
 */
#include "assistant/ResponseAssistantStreamError.h"

namespace quenrow {

namespace {

// Each alternative of the variant needs an overload here, or the visit does not compile.
struct Describe
{
    QString operator()(const AnthropicClientError &error) const { return error.description(); }
    QString operator()(const OpenAIClientError &error) const { return error.description(); }
    QString operator()(const ResponseAssistantNetworkError &error) const { return error.message; }
    QString operator()(const ResponseAssistantEndpointError &error) const
    {
        // Both values are inserted in one pass, so a percent sequence inside either is not taken
        // for a placeholder.
        return QStringLiteral("The %1 API address “%2” is refused: it must use https unless it "
                              "is a loopback address.")
            .arg(error.service, error.address);
    }
};

} // namespace

ResponseAssistantNetworkError ResponseAssistantNetworkError::stoppedSending(const QString &service,
                                                                            int seconds)
{
    return {QNetworkReply::TimeoutError,
            QStringLiteral("%1 stopped sending for %2 seconds.").arg(service).arg(seconds)};
}

QString description(const ResponseAssistantStreamError &error)
{
    return std::visit(Describe(), error);
}

} // namespace quenrow
