/*
 * Keeps the texts tied to an effort tier in one table, from which each accessor takes a column of
 * the tier's row. The row is found by the enumerator's number; only parsing searches, by raw name.
 * For OpenAI the tier's effort also passes through the rule of the chosen model.
 */
#include "preferences/ResponseEffort.h"

#include "preferences/OpenAIResponseAssistantModel.h"

namespace quenrow {

namespace {

// The Latin-1 texts of one tier. An Anthropic request takes thinking and wireEffort, an OpenAI
// request takes openAIReasoning.
struct Row
{
    const char *raw;
    const char *displayLabel;
    const char *chipLabel;
    const char *ttftEstimate;
    const char *thinking;
    const char *wireEffort;
    const char *openAIReasoning;
};

// In case order.
constexpr Row rows[] = {
    {"fastest", "Fastest", "FST", "~3s", "disabled", "low", "none"},
    {"faster", "Faster", "FSR", "~5s", "disabled", "medium", "low"},
    {"fast", "Fast", "FAS", "~6s", "disabled", "high", "medium"},
    {"balanced", "Balanced", "BAL", "~5s", "adaptive", "medium", "high"},
    {"thorough", "Thorough", "THR", "~6s", "adaptive", "high", "xhigh"},
};

const Row &row(ResponseEffort effort)
{
    // The index is not checked, so a new tier needs its row at the same position as its
    // enumerator: fast is 2 and finds the third row.
    return rows[static_cast<int>(effort)];
}

} // namespace

QString rawValue(ResponseEffort effort)
{
    return QString::fromLatin1(row(effort).raw);
}

std::optional<ResponseEffort> responseEffortFromRawValue(QStringView text)
{
    for (const auto effort : allResponseEfforts) {
        if (rawValue(effort) == text)
            return effort;
    }
    return std::nullopt;
}

QString displayLabel(ResponseEffort effort)
{
    return QString::fromLatin1(row(effort).displayLabel);
}

QString chipLabel(ResponseEffort effort)
{
    return QString::fromLatin1(row(effort).chipLabel);
}

QString ttftEstimate(ResponseEffort effort)
{
    return QString::fromLatin1(row(effort).ttftEstimate);
}

ResponseEffortWireValues wireValues(ResponseEffort effort)
{
    // The two values belong together: fast and thorough both carry "high" and differ only in
    // thinking.
    return {QString::fromLatin1(row(effort).thinking), QString::fromLatin1(row(effort).wireEffort)};
}

QString openAIReasoning(ResponseEffort effort)
{
    return QString::fromLatin1(row(effort).openAIReasoning);
}

QString openAIReasoningEffort(ResponseEffort effort, const QString &modelId)
{
    const QString base = openAIReasoning(effort);
    // For astra, fastest turns from "none" into "low", the same as faster. An id that is not
    // offered keeps "none".
    if (const auto model = openAIResponseAssistantModelFromRawValue(modelId))
        return reasoningEffort(*model, base);
    return base;
}

} // namespace quenrow
