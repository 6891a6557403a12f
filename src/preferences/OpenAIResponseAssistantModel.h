#pragma once

#include <QString>
#include <QStringView>

#include <array>
#include <optional>

namespace quenrow {

// The OpenAI models the assistant offers, in the order of the settings picker.
// The raw value is the model identifier sent with a request.
enum class OpenAIResponseAssistantModel {
    sol,
    astra,
    luna,
};

inline constexpr std::array<OpenAIResponseAssistantModel, 3> allOpenAIResponseAssistantModels {
    OpenAIResponseAssistantModel::sol, OpenAIResponseAssistantModel::astra,
    OpenAIResponseAssistantModel::luna};

QString rawValue(OpenAIResponseAssistantModel model);
// Exact, case-sensitive match of a raw value; none for any other text.
std::optional<OpenAIResponseAssistantModel>
openAIResponseAssistantModelFromRawValue(QStringView text);
QString displayName(OpenAIResponseAssistantModel model);
QString restrictionsNote(OpenAIResponseAssistantModel model);
// The reasoning effort this model accepts for a requested one: astra needs at
// least "low", so it turns "none" into "low"; everything else passes unchanged.
QString reasoningEffort(OpenAIResponseAssistantModel model, const QString &requested);

} // namespace quenrow
