/*
 * Maps the Anthropic models to their identifiers, picker texts and Fast Mode support. An
 * identifier is parsed by comparing it with rawValue() of each entry in
 * allResponseAssistantModels, so a new model needs an entry there as well as its cases here.
 */
#include "preferences/ResponseAssistantModel.h"

namespace quenrow {

QString rawValue(ResponseAssistantModel model)
{
    switch (model) {
    case ResponseAssistantModel::opus5:
        return QStringLiteral("claude-opus-5");
    case ResponseAssistantModel::sonnet5:
        return QStringLiteral("claude-sonnet-5");
    case ResponseAssistantModel::haiku45:
        return QStringLiteral("claude-haiku-4-5");
    }
    return {};
}

std::optional<ResponseAssistantModel> responseAssistantModelFromRawValue(QStringView text)
{
    for (const auto model : allResponseAssistantModels) {
        if (rawValue(model) == text)
            return model;
    }
    return std::nullopt;
}

QString displayName(ResponseAssistantModel model)
{
    switch (model) {
    case ResponseAssistantModel::opus5:
        return QStringLiteral("Claude Opus 5 (deepest)");
    case ResponseAssistantModel::sonnet5:
        return QStringLiteral("Claude Sonnet 5 (recommended)");
    case ResponseAssistantModel::haiku45:
        return QStringLiteral("Claude Haiku 4.5 (fastest)");
    }
    return {};
}

// None means that there is nothing to point out, as for sonnet5, so a caller has to test the
// result before showing it. The overload for the OpenAI models returns a plain text instead.
std::optional<QString> restrictionsNote(ResponseAssistantModel model)
{
    switch (model) {
    case ResponseAssistantModel::opus5:
        return QStringLiteral("Deepest reasoning. Requires the Fast Mode entitlement on your "
                              "Anthropic org for competitive latency.");
    case ResponseAssistantModel::sonnet5:
        return std::nullopt;
    case ResponseAssistantModel::haiku45:
        return QStringLiteral("200K context (not 1M). May refuse more often on sensitive prompts.");
    }
    return std::nullopt;
}

// A single comparison, so a model added later counts as lacking Fast Mode until it is named here.
bool supportsFastMode(ResponseAssistantModel model)
{
    return model == ResponseAssistantModel::opus5;
}

} // namespace quenrow
