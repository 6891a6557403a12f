#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

namespace quenrow {

// The meeting thread as one request sent it: produced when the thread is
// prepared and written into that generation's journal record.
struct TriggerJournalThreadState
{
    qint64 turnIndex = 0; // earlier exchanges sent with the request
    qint64 messageCount = 0; // earlier messages sent ahead of the new user message
    std::optional<QString> resetReason; // "context-compaction" right after a reset

    bool operator==(const TriggerJournalThreadState &) const = default;

    // "turnIndex" and "messageCount" always; "resetReason" only when set.
    QJsonObject toJson() const;
};

} // namespace quenrow
