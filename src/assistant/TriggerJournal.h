#pragma once

#include "assistant/TriggerJournalEntry.h"

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <functional>

namespace quenrow {

class Clock;

// The response assistant's journal: one JSON file per generation in a flat folder,
// named "<UTC time>_<meeting's upper-case UUID or no-meeting>_<8 hex>.json".
// Writes and clean-ups run in order on one low-priority background thread; none
// of them reports, logs or retries anything.
class TriggerJournal
{
public:
    TriggerJournal() = delete;

    // Starts writing the record and returns at once. A meeting deleted before
    // the file would land never gets it.
    static void write(TriggerJournalEntry entry);
    static QString fileName(const TriggerJournalEntry &entry);
    // Starts removing the ".json" files last modified more than `days` days
    // before the clock's now, and returns at once.
    static void pruneOlderThan(int days, const Clock &clock);

    // Removes every journal file of the meeting from the journal folder, and
    // keeps any later write of it from landing. Never fails: an unavailable
    // folder or a file that cannot be removed is left alone.
    static void deleteEntries(const QUuid &meetingId);
    static void deleteEntries(const QUuid &meetingId, const QString &directory);

    // For tests: blocks until every write and clean-up started so far is done.
    static void waitForBackgroundWork();
    // For tests: runs on the writer thread just before a file is renamed into place.
    static void setBeforeCommitHook(std::function<void(const QString &path)> hook);
};

} // namespace quenrow
