#pragma once

#include <QString>
#include <QUuid>

namespace quenrow {

// The response assistant's journal: one JSON file per trigger in a flat folder.
// Each file name carries the meeting's upper-case UUID (or "no-meeting").
class TriggerJournal
{
public:
    // Removes every journal file of the meeting from the journal folder. Never
    // fails: an unavailable folder or a file that cannot be removed is left alone.
    static void deleteEntries(const QUuid &meetingId);
    static void deleteEntries(const QUuid &meetingId, const QString &directory);
};

} // namespace quenrow
