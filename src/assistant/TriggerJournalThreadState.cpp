/*
 * Turns the thread state into JSON; TriggerJournalEntry::fromJson reads these keys back, so both
 * have to change together.
 */
#include "assistant/TriggerJournalThreadState.h"

namespace quenrow {

QJsonObject TriggerJournalThreadState::toJson() const
{
    QJsonObject object {
        {QStringLiteral("turnIndex"), turnIndex},
        {QStringLiteral("messageCount"), messageCount},
    };
    if (resetReason)
        object.insert(QStringLiteral("resetReason"), *resetReason);
    return object;
}

} // namespace quenrow
