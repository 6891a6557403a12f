/*
 * Maps the providers to their ids and display names, and parses an id by comparing it with
 * rawValue() of each entry in allResponseAssistantProviders. The enumerator is spelled openAI but
 * its id is "openai", so the texts "openAI" and "OpenAI" both parse to none.
 */
#include "preferences/ResponseAssistantProvider.h"

namespace quenrow {

QString rawValue(ResponseAssistantProvider provider)
{
    switch (provider) {
    case ResponseAssistantProvider::anthropic:
        return QStringLiteral("anthropic");
    case ResponseAssistantProvider::openAI:
        return QStringLiteral("openai");
    }
    return {};
}

std::optional<ResponseAssistantProvider> responseAssistantProviderFromRawValue(QStringView text)
{
    for (const auto provider : allResponseAssistantProviders) {
        if (rawValue(provider) == text)
            return provider;
    }
    return std::nullopt;
}

QString displayName(ResponseAssistantProvider provider)
{
    switch (provider) {
    case ResponseAssistantProvider::anthropic:
        return QStringLiteral("Anthropic");
    case ResponseAssistantProvider::openAI:
        return QStringLiteral("OpenAI");
    }
    return {};
}

} // namespace quenrow
