/*
 * Writes each journal entry to a JSON file of its own and removes files by age or by meeting.
 * Writing and pruning are queued on a single background thread, while deleting runs on the
 * caller's thread. The two sides meet in the mutex-guarded set of deleted meetings: a deletion
 * enters its id before it lists the folder, and a write looks the id up just before its file
 * appears. Failures to write, prune or delete are silent.
 */
#include "assistant/TriggerJournal.h"

#include "base/Clock.h"
#include "base/FileSystemError.h"
#include "base/JsonWriter.h"
#include "base/Uuid.h"
#include "platform/paths/DataFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSaveFile>
#include <QSet>
#include <QThreadPool>

#include <cstdio>

namespace quenrow {

namespace {

// Meetings deleted in this process. A write checks it under the same lock as
// its rename, so a file can never land after its meeting's deletion listed the
// folder: the transcript it quotes is gone for good.
struct DeletedMeetings
{
    QMutex mutex;
    QSet<QUuid> ids;
    std::function<void(const QString &)> beforeCommit;
};

DeletedMeetings &deletedMeetings()
{
    static DeletedMeetings state;
    return state;
}

// One low-priority thread, so writes and clean-ups run in the order started.
QThreadPool &background()
{
    static QThreadPool *pool = [] {
        auto *made = new QThreadPool;
        made->setMaxThreadCount(1);
        made->setThreadPriority(QThread::LowPriority);
        return made;
    }();
    return *pool;
}

std::optional<QString> journalDirectory()
{
    try {
        return DataFolders::responseAssistantJournalDirectory();
    } catch (const FileSystemError &) {
        return std::nullopt;
    }
}

void writeNow(const TriggerJournalEntry &entry)
{
    const auto directory = journalDirectory();
    if (!directory)
        return;
    const QString path = *directory + u'/' + TriggerJournal::fileName(entry);
    const QByteArray bytes = JsonWriter::pretty(entry.toJson(), JsonWriter::Slash::plain);
    // QSaveFile fills a temporary file and gives it the final name only in commit(), so a
    // half-written entry is not seen under that name.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return;
    }
    DeletedMeetings &deleted = deletedMeetings();
    std::function<void(const QString &)> hook;
    {
        // The hook is copied under the lock but called without it, since the mutex is not
        // recursive and a hook that calls deleteEntries() would otherwise deadlock.
        QMutexLocker lock(&deleted.mutex);
        hook = deleted.beforeCommit;
    }
    if (hook)
        hook(path);
    // Held until after commit(). Either the deletion entered its id first and this write is
    // cancelled, or the file is in place before the id goes in, and the listing that follows finds
    // it.
    QMutexLocker lock(&deleted.mutex);
    if (entry.meetingId && deleted.ids.contains(*entry.meetingId)) {
        file.cancelWriting();
        return;
    }
    file.commit();
}

void pruneNow(const QDateTime &cutOff)
{
    const auto directory = journalDirectory();
    if (!directory)
        return;
    const QFileInfoList entries =
        QDir(*directory)
            .entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        if (entry.suffix() != u"json")
            continue;
        const QDateTime modified = entry.lastModified();
        // A file without a valid time is kept, and so is one changed exactly at the cut-off.
        if (!modified.isValid() || modified >= cutOff)
            continue;
        QFile::remove(entry.filePath());
    }
}

} // namespace

void TriggerJournal::write(TriggerJournalEntry entry)
{
    background().start([entry = std::move(entry)] { writeNow(entry); });
}

QString TriggerJournal::fileName(const TriggerJournalEntry &entry)
{
    // The time uses hyphens because Windows allows no colons in file names, and UTC makes names
    // sort by firing time across time zones.
    const QString time = entry.firedAt.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH-mm-ss"));
    const QString meeting =
        entry.meetingId ? Uuid::toString(*entry.meetingId) : QStringLiteral("no-meeting");
    // Eight characters of a fresh UUID keep apart entries of one meeting that fire within the same
    // second.
    return time + u'_' + meeting + u'_' + Uuid::toString(Uuid::create()).left(8)
        + QStringLiteral(".json");
}

void TriggerJournal::pruneOlderThan(int days, const Clock &clock)
{
    // The cut-off is fixed now, so waiting in the queue does not shift it. Widening to qint64
    // comes before the multiplication, because from 24,856 days on the seconds no longer fit in 32
    // bits.
    const QDateTime cutOff = clock.now().addSecs(-qint64(days) * 86'400);
    background().start([cutOff] { pruneNow(cutOff); });
}

void TriggerJournal::deleteEntries(const QUuid &meetingId)
{
    {
        DeletedMeetings &deleted = deletedMeetings();
        QMutexLocker lock(&deleted.mutex);
        // Entered even before the folder is known, so writes still queued for this meeting are
        // dropped although no listing may follow.
        deleted.ids.insert(meetingId);
    }
    const auto directory = journalDirectory();
    if (directory)
        deleteEntries(meetingId, *directory);
}

void TriggerJournal::deleteEntries(const QUuid &meetingId, const QString &directory)
{
    {
        DeletedMeetings &deleted = deletedMeetings();
        QMutexLocker lock(&deleted.mutex);
        deleted.ids.insert(meetingId);
    }
    // Matching relies on fileName() putting the id into the name in this same form; entries named
    // "no-meeting" are left alone.
    const QString key = Uuid::toString(meetingId);
    const QStringList names = QDir(directory).entryList(QDir::AllEntries | QDir::Hidden
                                                        | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        if (!name.contains(key))
            continue;
        // Plain remove: the journal holds files only, and a folder is never emptied here.
        std::remove(QFile::encodeName(directory + u'/' + name).constData());
    }
}

void TriggerJournal::waitForBackgroundWork()
{
    // Blocks until queued writes and prunes are done, so it must not be called from a job on that
    // thread, which would wait for itself.
    background().waitForDone();
}

void TriggerJournal::setBeforeCommitHook(std::function<void(const QString &path)> hook)
{
    DeletedMeetings &deleted = deletedMeetings();
    QMutexLocker lock(&deleted.mutex);
    deleted.beforeCommit = std::move(hook);
}

} // namespace quenrow
