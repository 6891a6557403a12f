/*
 * Creates both provider clients as children of this object, so Qt deletes them with it, and passes
 * each request and the caller's key unchanged to the client of the chosen provider.
 */
#include "assistant/ResponseAssistantClient.h"

#include "assistant/AnthropicClient.h"
#include "assistant/OpenAIClient.h"

namespace quenrow {

ResponseAssistantClient::ResponseAssistantClient(UserDefaults &defaults, QObject *parent)
    : QObject(parent)
    , m_anthropic(new AnthropicClient(defaults, this))
    , m_openAI(new OpenAIClient(defaults, this))
{ }

ResponseAssistantClient::~ResponseAssistantClient() = default;

std::unique_ptr<ResponseAssistantStream>
ResponseAssistantClient::stream(ResponseAssistantProvider provider,
                                const ResponseAssistantRequest &request, const QString &apiKey)
{
    switch (provider) {
    case ResponseAssistantProvider::anthropic:
        return m_anthropic->stream(request, apiKey);
    case ResponseAssistantProvider::openAI:
        return m_openAI->stream(request, apiKey);
    }
    // Both cases return, so only a value outside them, a programming error, gets here.
    Q_UNREACHABLE();
}

} // namespace quenrow
