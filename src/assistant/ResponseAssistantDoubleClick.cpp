#include "assistant/ResponseAssistantDoubleClick.h"

namespace quenrow {

bool ResponseAssistantDoubleClick::isEligible(const QString &, ResponseAssistantProvider,
                                              const QString &,
                                              const ResponseAssistantAttemptRunner::Outcome &)
{
    return false;
}

ResponseAssistantRequest ResponseAssistantDoubleClick::request(
    const ResponseAssistantRequest &primary, const QString &, const std::optional<QString> &,
    const ResponseAssistantPromptBuilder::Format &, ResponseAssistantDoubleClickEffort effort)
{
    ResponseAssistantRequest request = primary;
    request.effort = rawValue(effort);
    return request;
}

} // namespace quenrow
