#include "meetings/MeetingStore.h"

#include "base/AtomicFile.h"
#include "base/FileSystemError.h"
#include "base/Logging.h"
#include "base/Uuid.h"
#include "platform/paths/DataFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace quenrow {

QUENROW_LOGGING_CATEGORY(lcMeetingStore, "MeetingStore")

namespace {

const QString metadataName = QStringLiteral("meeting.json");

// A record is a few hundred bytes; anything far larger is not one, and reading it
// whole on the main thread could exhaust memory.
constexpr qint64 maximumRecordSize = 16 * 1024 * 1024;

// Folders without a record are watched for its arrival; beyond this many (a
// recordings folder full of something else) the rest wait for the next rescan.
constexpr int maximumPendingWatches = 64;

constexpr size_t parallelScanThreshold = 256;
constexpr size_t maximumScanThreads = 4;

void logSkipped(const QString &path, const QString &reason)
{
    qCWarning(lcMeetingStore, "Skipping meeting record %s: %s", qUtf8Printable(path),
              qUtf8Printable(reason));
}

QString systemError(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

// Reads an open record to its end, within the size limit. Returns the reason
// when that fails.
QString readRecord(int fd, QByteArray &data)
{
    // Records are small: one read into this buffer sees a whole record and its end.
    char first[16384];
    ssize_t got;
    do {
        got = ::read(fd, first, sizeof first);
    } while (got < 0 && errno == EINTR);
    if (got < 0)
        return systemError(errno);
    data = QByteArray(first, got);
    if (size_t(got) < sizeof first)
        return {};
    char more[65536];
    for (;;) {
        got = ::read(fd, more, sizeof more);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return systemError(errno);
        if (got == 0)
            return {};
        data.append(more, got);
        if (data.size() > maximumRecordSize)
            return QStringLiteral("larger than %1 bytes").arg(maximumRecordSize);
    }
}

// Reads <root>/<name>/meeting.json and adds what it finds to the scan.
void scanEntry(int rootFd, const char *name, MeetingStore::Scan &scan, QStringList &folderOfEach)
{
    char relative[NAME_MAX + sizeof "/meeting.json"];
    std::snprintf(relative, sizeof relative, "%s/meeting.json", name);
    // Non-blocking, so a FIFO in place of the file cannot stall the main thread, and
    // never through a link at the record, which could lead outside the folder.
    const int fd =
        ::openat(rootFd, relative, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
    if (fd < 0) {
        const int code = errno;
        if (code == ENOENT)
            scan.foldersWithoutFile.append(QFile::decodeName(name)); // no record yet
        else if (code != ENOTDIR) // ENOTDIR: a plain file beside the meeting folders
            logSkipped(scan.root + u'/' + QFile::decodeName(relative),
                       code == ELOOP ? QStringLiteral("a symbolic link") : systemError(code));
        return;
    }
    QByteArray data;
    QString problem;
    struct stat status
    { };
    if (::fstat(fd, &status) != 0)
        problem = systemError(errno);
    else if (!S_ISREG(status.st_mode))
        problem = QStringLiteral("not a plain file");
    else if (status.st_size > maximumRecordSize)
        problem = QStringLiteral("larger than %1 bytes").arg(maximumRecordSize);
    else
        problem = readRecord(fd, data);
    ::close(fd);

    if (problem.isEmpty()) {
        auto decoded = Meeting::decode(data);
        if (decoded) {
            scan.meetings.append(std::move(decoded).value());
            folderOfEach.append(QFile::decodeName(name));
            return;
        }
        problem = decoded.error().description();
    }
    logSkipped(scan.root + u'/' + QFile::decodeName(relative), problem);
    scan.foldersWithBadRecord.append(QFile::decodeName(name));
}

// A copied meeting folder carries the original's id; listing both would answer the
// API with either and let a delete of one remove the other's folder. The record in
// the folder named after the id wins, else the first in listing order.
void keepOneRecordPerId(MeetingStore::Scan &scan, QList<Meeting> meetings,
                        const QStringList &folders)
{
    QHash<QUuid, qsizetype> winner;
    for (qsizetype i = 0; i < meetings.size(); ++i) {
        const QUuid id = meetings[i].id;
        if (!winner.contains(id) || folders[i] == Uuid::toString(id))
            winner.insert(id, i);
    }
    for (qsizetype i = 0; i < meetings.size(); ++i) {
        const qsizetype kept = winner.value(meetings[i].id);
        if (kept != i) {
            logSkipped(scan.root + u'/' + folders[i] + u'/' + metadataName,
                       QStringLiteral("a copy of meeting %1, which is read from %2")
                           .arg(Uuid::toString(meetings[i].id), folders[kept]));
            continue;
        }
        scan.folders.insert(meetings[i].id, folders[i]);
        scan.meetings.append(std::move(meetings[i]));
    }
}

} // namespace

QString MeetingStore::Error::description() const
{
    switch (code) {
    case MeetingStoreError::folderUnavailable:
        return QStringLiteral("The meeting folder is unavailable: ") + detail;
    case MeetingStoreError::invalidRecord:
        return QStringLiteral("The meeting record cannot be stored: ") + detail;
    case MeetingStoreError::writeFailed:
        return QStringLiteral("The meeting record could not be written: ") + detail;
    case MeetingStoreError::removeFailed:
        return QStringLiteral("The meeting folder could not be removed: ") + detail;
    }
    return detail;
}

MeetingStore::MeetingStore(JournalCleaner deleteJournalEntries, QObject *parent)
    : QObject(parent)
    , m_deleteJournalEntries(std::move(deleteJournalEntries))
{
    connect(&m_watcher, &FolderWatcher::changed, this, &MeetingStore::onFolderChanged);
}

MeetingStore::Scan MeetingStore::scanDisk()
{
    Scan scan;
    try {
        scan.root = DataFolders::recordingsRoot();
    } catch (const FileSystemError &error) {
        qCWarning(lcMeetingStore, "Recordings folder unavailable: %s",
                  qUtf8Printable(error.description()));
        return scan;
    }
    DIR *dir = ::opendir(QFile::encodeName(scan.root).constData());
    if (!dir) {
        qCWarning(lcMeetingStore, "Recordings folder unreadable: %s",
                  qUtf8Printable(systemError(errno)));
        return scan;
    }
    std::vector<std::string> names;
    while (const dirent *entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.') // hidden, and the folder's own "." and ".."
            names.emplace_back(entry->d_name);
    }
    const int rootFd = ::dirfd(dir);

    // Opening and decoding thousands of records is mostly system-call latency, so
    // large folders are read by a few threads, each taking one stretch of the
    // listing; joining the stretches in order keeps the listing order.
    const size_t threads = names.size() < parallelScanThreshold
        ? 1
        : std::clamp<size_t>(std::thread::hardware_concurrency(), 1, maximumScanThreads);
    std::vector<Scan> parts(threads);
    std::vector<QStringList> partFolders(threads);
    const auto scanPart = [&](size_t part) {
        parts[part].root = scan.root;
        const size_t begin = names.size() * part / threads;
        const size_t end = names.size() * (part + 1) / threads;
        for (size_t i = begin; i < end; ++i)
            scanEntry(rootFd, names[i].c_str(), parts[part], partFolders[part]);
    };
    std::vector<std::thread> helpers;
    for (size_t part = 1; part < threads; ++part) {
        try {
            helpers.emplace_back(scanPart, part);
        } catch (const std::system_error &) {
            scanPart(part); // no thread to spare: read that stretch here
        }
    }
    scanPart(0);
    for (std::thread &helper : helpers)
        helper.join();
    ::closedir(dir);

    QList<Meeting> meetings;
    QStringList folders;
    for (size_t part = 0; part < threads; ++part) {
        meetings.append(std::move(parts[part].meetings));
        folders.append(std::move(partFolders[part]));
        scan.foldersWithoutFile.append(std::move(parts[part].foldersWithoutFile));
        scan.foldersWithBadRecord.append(std::move(parts[part].foldersWithBadRecord));
    }
    keepOneRecordPerId(scan, std::move(meetings), folders);
    return scan;
}

void MeetingStore::rescan()
{
    Scan scan = scanDisk();
    // Stable: equal starts keep the order of the listing.
    std::stable_sort(scan.meetings.begin(), scan.meetings.end(),
                     [](const Meeting &a, const Meeting &b) { return a.startedAt > b.startedAt; });
    m_folders = scan.folders;
    publish(std::move(scan.meetings));
    qCInfo(lcMeetingStore, "Rescanned meeting index: %lld meetings", qlonglong(m_meetings.size()));
    m_lastScan = std::move(scan);

    if (!m_watchRequested || m_lastScan.root.isEmpty())
        return;
    // The scan re-creates the recordings folder when it was deleted or moved away;
    // a watch left on the old folder would never report the new one's changes.
    if (m_rootWatch < 0 || !m_watcher.isWatching(m_rootWatch, m_lastScan.root)) {
        if (!openRootWatch(m_lastScan.root))
            return;
    }
    followFolders();
}

void MeetingStore::startWatching()
{
    if (m_rootWatch >= 0)
        return;
    m_watchRequested = true;
    QString root;
    try {
        root = DataFolders::recordingsRoot();
    } catch (const FileSystemError &error) {
        qCCritical(lcMeetingStore, "startWatching failed: %s", qUtf8Printable(error.description()));
        return;
    }
    if (openRootWatch(root) && root == m_lastScan.root)
        followFolders();
}

bool MeetingStore::openRootWatch(const QString &root)
{
    if (m_rootWatch >= 0)
        m_watcher.unwatch(m_rootWatch);
    m_rootWatch = -1;
    for (const int watch : std::as_const(m_pendingWatches))
        m_watcher.unwatch(watch);
    m_pendingWatches.clear();

    const auto opened = m_watcher.watch(root, FolderWatcher::entryChanges);
    if (!opened) {
        qCCritical(lcMeetingStore, "Could not open recordings root for watching: %s",
                   qUtf8Printable(root));
        return false;
    }
    m_rootWatch = opened.value();
    return true;
}

void MeetingStore::followFolders()
{
    const QString &root = m_lastScan.root;
    QHash<QString, int> kept;
    bool recordArrived = false;
    const auto follow = [&](const QString &folder, bool hadFile) {
        if (kept.size() >= maximumPendingWatches || kept.contains(folder))
            return;
        const QString path = root + u'/' + folder;
        const int existing = m_pendingWatches.take(folder); // 0 when none
        if (existing > 0 && m_watcher.isWatching(existing, path)) {
            kept.insert(folder, existing);
            return;
        }
        if (existing > 0)
            m_watcher.unwatch(existing);
        // An atomic save renames the record in; a copy writes and closes it.
        const auto opened =
            m_watcher.watch(path, FolderWatcher::EntryMovedIn | FolderWatcher::FileWritten);
        if (!opened)
            return;
        kept.insert(folder, opened.value());
        // A record that arrived between the scan and the watch would go unseen.
        if (!hadFile && QFile::exists(path + u'/' + metadataName))
            recordArrived = true;
    };
    for (const QString &folder : std::as_const(m_lastScan.foldersWithoutFile))
        follow(folder, false);
    for (const QString &folder : std::as_const(m_lastScan.foldersWithBadRecord))
        follow(folder, true);
    for (const int watch : std::as_const(m_pendingWatches))
        m_watcher.unwatch(watch);
    m_pendingWatches = std::move(kept);
    if (recordArrived)
        QMetaObject::invokeMethod(this, &MeetingStore::rescan, Qt::QueuedConnection);
}

void MeetingStore::onFolderChanged(const QList<FolderWatcher::Event> &events)
{
    const bool relevant = std::any_of(events.begin(), events.end(), [this](const auto &event) {
        if (event.watch < 0 || event.watch == m_rootWatch)
            return true;
        return event.name == metadataName
            && (event.changes & (FolderWatcher::EntryMovedIn | FolderWatcher::FileWritten));
    });
    if (relevant)
        rescan();
}

void MeetingStore::publish(QList<Meeting> meetings)
{
    m_meetings = std::move(meetings);
    Q_EMIT meetingsChanged();
}

Result<void, MeetingStore::Error> MeetingStore::save(const Meeting &meeting)
{
    if (!meeting.isEncodable())
        return Failure {Error {MeetingStoreError::invalidRecord,
                               QStringLiteral("a date is invalid or out of range")}};
    QString target;
    try {
        target = meeting.metadataURL();
    } catch (const FileSystemError &error) {
        return Failure {Error {MeetingStoreError::folderUnavailable, error.description()}};
    }
    const auto written = AtomicFile::write(target, meeting.encoded());
    if (!written)
        return Failure {Error {MeetingStoreError::writeFailed, written.error().description()}};

    // The record now lives in the meeting's own folder, which wins over any copy.
    m_folders.insert(meeting.id, QFileInfo(target).dir().dirName());
    const auto found = std::find_if(m_meetings.begin(), m_meetings.end(),
                                    [&](const Meeting &m) { return m.id == meeting.id; });
    if (found != m_meetings.end())
        *found = meeting;
    else
        m_meetings.prepend(meeting);
    Q_EMIT meetingsChanged();
    return Success {};
}

Result<void, MeetingStore::Error> MeetingStore::deleteMeeting(const Meeting &meeting)
{
    QString folder;
    try {
        const auto readFrom = m_folders.constFind(meeting.id);
        folder = readFrom != m_folders.cend() && !m_lastScan.root.isEmpty()
            ? m_lastScan.root + u'/' + *readFrom
            : meeting.directory();
    } catch (const FileSystemError &error) {
        return Failure {Error {MeetingStoreError::folderUnavailable, error.description()}};
    }
    // remove_all removes a symbolic link itself, never what it points to.
    std::error_code code;
    std::filesystem::remove_all(QFile::encodeName(folder).toStdString(), code);
    if (code)
        return Failure {
            Error {MeetingStoreError::removeFailed,
                   folder + QStringLiteral(": ") + QString::fromLocal8Bit(code.message().c_str())}};

    m_meetings.removeIf([&](const Meeting &m) { return m.id == meeting.id; });
    m_folders.remove(meeting.id);
    Q_EMIT meetingsChanged();
    if (m_deleteJournalEntries)
        m_deleteJournalEntries(meeting.id);
    Q_EMIT meetingDeleted(meeting.id);
    return Success {};
}

std::optional<Meeting> MeetingStore::meeting(const QUuid &id) const
{
    for (const Meeting &candidate : m_meetings) {
        if (candidate.id == id)
            return candidate;
    }
    return std::nullopt;
}

} // namespace quenrow
