/*
 * Maps a turn's role to its name as text; a value outside the enum gives an empty string.
 */
#include "assistant/ResponseAssistantTurn.h"

namespace quenrow {

QString rawValue(ResponseAssistantTurn::Role role)
{
    switch (role) {
    case ResponseAssistantTurn::Role::user:
        return QStringLiteral("user");
    case ResponseAssistantTurn::Role::assistant:
        return QStringLiteral("assistant");
    }
    return QString();
}

} // namespace quenrow
