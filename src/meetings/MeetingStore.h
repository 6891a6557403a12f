#pragma once

#include "base/Result.h"
#include "meetings/Meeting.h"
#include "platform/fswatch/FolderWatcher.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QStringList>

#include <functional>
#include <optional>

namespace quenrow {

enum class MeetingStoreError {
    folderUnavailable,
    invalidRecord,
    writeFailed,
    removeFailed,
};

// The list of recorded meetings. The folders under recordings/ are the truth:
// the list is rebuilt from their meeting.json files whenever an entry directly in
// the recordings folder comes, goes or is renamed. Main thread only.
class MeetingStore : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QList<quenrow::Meeting> meetings READ meetings NOTIFY meetingsChanged)

public:
    struct Error
    {
        MeetingStoreError code = MeetingStoreError::folderUnavailable;
        QString detail;
        QString description() const;
    };

    // Removes the trigger-journal files of a meeting; the application wires in the
    // journal's own routine.
    using JournalCleaner = std::function<void(const QUuid &meetingId)>;

    // What one pass over the recordings folder found.
    struct Scan
    {
        QString root; // empty when the recordings folder is unavailable
        QList<Meeting> meetings; // in listing order, one record per id
        // The folder (its name under root) each kept record was read from.
        QHash<QUuid, QString> folders;
        // Folders without a meeting.json, and folders whose meeting.json did not read.
        QStringList foldersWithoutFile;
        QStringList foldersWithBadRecord;
    };

    explicit MeetingStore(JournalCleaner deleteJournalEntries, QObject *parent = nullptr);

    // Newest start first after each rescan; save() inserts new records at the front.
    const QList<Meeting> &meetings() const { return m_meetings; }

    // Rebuilds the list from disk and publishes it, also when nothing changed.
    void rescan();
    // Watches the recordings folder; does nothing when a watch is open.
    void startWatching();

    // Writes the record's meeting.json atomically, then replaces the record in the
    // list in place or inserts it at the front. On failure the list and the file
    // on disk are unchanged.
    Result<void, Error> save(const Meeting &meeting);
    // Removes the folder the meeting's record was read from (its own folder for one
    // not read from disk) with everything in it, drops its records from the
    // list, removes its trigger-journal files and announces meetingDeleted. A failed
    // removal changes nothing else.
    Result<void, Error> deleteMeeting(const Meeting &meeting);
    // The first record in the list with that id; the disk is not read.
    std::optional<Meeting> meeting(const QUuid &id) const;

    // Every readable record under the recordings folder. A record whose id was read
    // already is skipped with a log line naming its folder; the folder named after the
    // id comes first. Never throws.
    static Scan scanDisk();

Q_SIGNALS:
    void meetingsChanged();
    // After deleteMeeting removed the meeting's folder.
    void meetingDeleted(const QUuid &meetingId);

private:
    void publish(QList<Meeting> meetings);
    bool openRootWatch(const QString &root);
    void followFolders();
    void onFolderChanged(const QList<FolderWatcher::Event> &events);

    QList<Meeting> m_meetings;
    // Where each listed record lives: a copy of a meeting folder may carry its id.
    QHash<QUuid, QString> m_folders;
    JournalCleaner m_deleteJournalEntries;
    FolderWatcher m_watcher;
    bool m_watchRequested = false;
    int m_rootWatch = -1;
    // Folders that were seen without a record, watched until their meeting.json
    // arrives: a copied meeting folder appears before the files inside it.
    QHash<QString, int> m_pendingWatches;
    Scan m_lastScan;
};

} // namespace quenrow
