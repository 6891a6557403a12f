/*
 * Maps each OpenAI model of the assistant to its identifier, its picker texts and the reasoning
 * effort it accepts. Parsing has no table of its own: it runs rawValue() over
 * allOpenAIResponseAssistantModels and compares. A new model therefore needs an entry in that
 * array as well as a case in each switch here.
 */
#include "preferences/OpenAIResponseAssistantModel.h"

namespace quenrow {

QString rawValue(OpenAIResponseAssistantModel model)
{
    switch (model) {
    case OpenAIResponseAssistantModel::sol:
        return QStringLiteral("gpt-5.6-sol");
    case OpenAIResponseAssistantModel::astra:
        return QStringLiteral("gpt-6-astra");
    case OpenAIResponseAssistantModel::luna:
        return QStringLiteral("gpt-5.6-luna");
    }
    // Reached only by a value outside the enumeration, such as a bad cast. The switch has no
    // default, so a compiler can warn when a new case is left out.
    return {};
}

std::optional<OpenAIResponseAssistantModel>
openAIResponseAssistantModelFromRawValue(QStringView text)
{
    // A model missing from the array would still have an identifier but could not be parsed back
    // from it.
    for (const auto model : allOpenAIResponseAssistantModels) {
        if (rawValue(model) == text)
            return model;
    }
    return std::nullopt;
}

QString displayName(OpenAIResponseAssistantModel model)
{
    switch (model) {
    case OpenAIResponseAssistantModel::sol:
        return QStringLiteral("GPT-5.6 Sol (recommended)");
    case OpenAIResponseAssistantModel::astra:
        return QStringLiteral("GPT-6 Astra");
    case OpenAIResponseAssistantModel::luna:
        return QStringLiteral("GPT-5.6 Luna (fastest / cheapest)");
    }
    return {};
}

QString restrictionsNote(OpenAIResponseAssistantModel model)
{
    switch (model) {
    case OpenAIResponseAssistantModel::sol:
        return QStringLiteral("Frontier quality. Fast mode uses OpenAI Priority processing and "
                              "does not require a separate waitlist entitlement.");
    case OpenAIResponseAssistantModel::astra:
        return QStringLiteral("Higher API cost than Sol. Supports Fast mode. Requires at least "
                              "low reasoning: Fastest and Faster both use low; higher settings "
                              "keep their usual effort.");
    case OpenAIResponseAssistantModel::luna:
        return QStringLiteral("Cost-sensitive GPT-5.6 tier. Supports the same reasoning-effort "
                              "ladder and Fast mode service tier.");
    }
    return {};
}

QString reasoningEffort(OpenAIResponseAssistantModel model, const QString &requested)
{
    // The comparison is exact, so "None" or an empty text is handed back as it came.
    if (model == OpenAIResponseAssistantModel::astra && requested == u"none")
        return QStringLiteral("low");
    return requested;
}

} // namespace quenrow
