#include "assistant/ResponseAssistantActionSelection.h"

namespace quenrow {

std::optional<ResponseAssistantActionSelection>
ResponseAssistantActionSelection::create(const ResponseAssistantProfile &profile, qint64 slot)
{
    const std::optional<ResponseAssistantAction> action = profile.action(slot);
    if (!action)
        return std::nullopt;
    // By id, as the engine looks references up: with a repeated id the first wins.
    const auto reference = profile.actionReference(action->id);
    if (!reference)
        return std::nullopt;
    return ResponseAssistantActionSelection {profile, *action, *reference};
}

} // namespace quenrow
