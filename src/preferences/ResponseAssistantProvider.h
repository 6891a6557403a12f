#pragma once

#include <QString>
#include <QStringView>

#include <array>
#include <optional>

namespace quenrow {

// The language-model service that answers the response assistant.
enum class ResponseAssistantProvider {
    anthropic,
    openAI,
};

inline constexpr std::array<ResponseAssistantProvider, 2> allResponseAssistantProviders {
    ResponseAssistantProvider::anthropic, ResponseAssistantProvider::openAI};

// "anthropic" or "openai"; also the provider's id and its stored form.
QString rawValue(ResponseAssistantProvider provider);
// Exact, case-sensitive match of a raw value; none for any other text.
std::optional<ResponseAssistantProvider> responseAssistantProviderFromRawValue(QStringView text);
QString displayName(ResponseAssistantProvider provider);

} // namespace quenrow
