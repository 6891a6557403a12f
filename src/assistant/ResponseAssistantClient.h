#pragma once

#include "assistant/ResponseAssistantRequest.h"
#include "assistant/ResponseAssistantStream.h"
#include "preferences/ResponseAssistantProvider.h"

#include <QObject>

#include <memory>

namespace quenrow {

class AnthropicClient;
class OpenAIClient;
class UserDefaults;

// The two language-model clients, and the routing of a request to the chosen
// provider's. It reads no key and looks at no model: the caller passes the key.
//
// Main thread only.
class ResponseAssistantClient : public QObject
{
    Q_OBJECT

public:
    explicit ResponseAssistantClient(UserDefaults &defaults, QObject *parent = nullptr);
    ~ResponseAssistantClient() override;

    std::unique_ptr<ResponseAssistantStream> stream(ResponseAssistantProvider provider,
                                                    const ResponseAssistantRequest &request,
                                                    const QString &apiKey);

    AnthropicClient &anthropic() const { return *m_anthropic; }
    OpenAIClient &openAI() const { return *m_openAI; }

private:
    AnthropicClient *m_anthropic;
    OpenAIClient *m_openAI;
};

} // namespace quenrow
