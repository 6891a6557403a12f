#pragma once

#include "assistant/ResponseAssistantActionReference.h"
#include "assistant/ResponseAssistantProfile.h"
#include "preferences/ResponseAssistantAction.h"

#include <optional>

namespace quenrow {

// The profile, action and reference that one trigger resolves from its slot.
struct ResponseAssistantActionSelection
{
    ResponseAssistantProfile profile;
    ResponseAssistantAction action;
    ResponseAssistantActionReference reference;

    bool operator==(const ResponseAssistantActionSelection &) const = default;

    // None when the 1-based slot holds no action of the profile.
    static std::optional<ResponseAssistantActionSelection>
    create(const ResponseAssistantProfile &profile, qint64 slot);
};

} // namespace quenrow
