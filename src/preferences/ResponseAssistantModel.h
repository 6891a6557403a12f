#pragma once

#include <QString>
#include <QStringView>

#include <array>
#include <optional>

namespace quenrow {

// The Anthropic models the assistant offers, in the order of the settings picker.
// The raw value is the model identifier sent with a request.
enum class ResponseAssistantModel {
    opus5,
    sonnet5,
    haiku45,
};

inline constexpr std::array<ResponseAssistantModel, 3> allResponseAssistantModels {
    ResponseAssistantModel::opus5, ResponseAssistantModel::sonnet5,
    ResponseAssistantModel::haiku45};

QString rawValue(ResponseAssistantModel model);
// Exact, case-sensitive match of a raw value; none for any other text.
std::optional<ResponseAssistantModel> responseAssistantModelFromRawValue(QStringView text);
QString displayName(ResponseAssistantModel model);
std::optional<QString> restrictionsNote(ResponseAssistantModel model);
bool supportsFastMode(ResponseAssistantModel model);

} // namespace quenrow
