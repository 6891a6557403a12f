#pragma once

#include <QString>

namespace quenrow {

// One earlier turn of a meeting's conversation thread.
struct ResponseAssistantTurn
{
    enum class Role {
        user,
        assistant,
    };

    Role role = Role::user;
    QString content;

    bool operator==(const ResponseAssistantTurn &) const = default;
};

// "user" or "assistant": the role name both providers receive.
QString rawValue(ResponseAssistantTurn::Role role);

} // namespace quenrow
