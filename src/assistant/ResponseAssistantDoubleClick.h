#pragma once

#include "assistant/ResponseAssistantAttemptRunner.h"
#include "assistant/ResponseAssistantPromptBuilder.h"
#include "assistant/ResponseAssistantRequest.h"
#include "preferences/ResponseAssistantDoubleClickEffort.h"
#include "preferences/ResponseAssistantProvider.h"

#include <QString>

#include <optional>

namespace quenrow {

// The secondary answer ("Double Click"): up to three further bullets asked for
// after an answer of an OpenAI model that supports it.
class ResponseAssistantDoubleClick
{
public:
    ResponseAssistantDoubleClick() = delete;

    static bool supports(ResponseAssistantProvider provider, const QString &model);

    static bool isEligible(const QString &actionID, ResponseAssistantProvider provider,
                           const QString &model,
                           const ResponseAssistantAttemptRunner::Outcome &outcome);

    // The secondary request that follows `primary` and its answer.
    static ResponseAssistantRequest request(const ResponseAssistantRequest &primary,
                                            const QString &answer,
                                            const std::optional<QString> &latestTranscript,
                                            const ResponseAssistantPromptBuilder::Format &format,
                                            ResponseAssistantDoubleClickEffort effort);
};

} // namespace quenrow
