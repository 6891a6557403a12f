#pragma once

#include <QString>
#include <QStringView>

#include <array>
#include <optional>

namespace quenrow {

// The response-effort tier of the assistant (UserPreferences::ResponseEffort),
// from quickest to most thorough. Each generation keeps the tier it used.
enum class ResponseEffort {
    fastest,
    faster,
    fast,
    balanced,
    thorough,
};

inline constexpr std::array<ResponseEffort, 5> allResponseEfforts {
    ResponseEffort::fastest, ResponseEffort::faster, ResponseEffort::fast, ResponseEffort::balanced,
    ResponseEffort::thorough};

// The case name; also the stored form.
QString rawValue(ResponseEffort effort);
// Exact, case-sensitive match of a raw value; none for any other text.
std::optional<ResponseEffort> responseEffortFromRawValue(QStringView text);

QString displayLabel(ResponseEffort effort); // "Fastest" ...
QString chipLabel(ResponseEffort effort); // three letters, "FST" ...
QString ttftEstimate(ResponseEffort effort); // "~3s" ...

// What an Anthropic request carries for the tier.
struct ResponseEffortWireValues
{
    QString thinking; // "disabled" or "adaptive"
    QString effort; // "low", "medium" or "high"

    bool operator==(const ResponseEffortWireValues &) const = default;
};
ResponseEffortWireValues wireValues(ResponseEffort effort);

// The provider-neutral reasoning effort of the tier: "none" ... "xhigh".
QString openAIReasoning(ResponseEffort effort);
// The reasoning effort to send to an OpenAI model: openAIReasoning() as the model
// accepts it when the id names one of the offered models, else unchanged.
QString openAIReasoningEffort(ResponseEffort effort, const QString &modelId);

} // namespace quenrow
