/*
 * Wraps one inotify descriptor, opened by the first watch() and shared by all watches. The
 * kernel's watch descriptors serve as the ids, and m_watches maps each to the device and inode
 * found at its path. When the descriptor turns readable, the notifier calls readEvents, which
 * drains it, drops events of ids no longer in the table and emits the rest as one list. unwatch()
 * and the kernel's own closing of a watch both take the id out of the table.
 */
#include "platform/fswatch/FolderWatcher.h"

#include <QFile>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quenrow {

namespace {

constexpr quint32 selfGoneMask = IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT;

quint32 maskFor(FolderWatcher::Changes changes)
{
    // IN_ONLYDIR makes the kernel refuse anything but a folder. IN_MASK_ADD joins the new events
    // to those of an existing watch, where the default would replace them.
    quint32 mask = IN_ONLYDIR | IN_MASK_ADD | selfGoneMask;
    if (changes & FolderWatcher::EntryCreated)
        mask |= IN_CREATE;
    if (changes & FolderWatcher::EntryDeleted)
        mask |= IN_DELETE;
    if (changes & FolderWatcher::EntryMovedIn)
        mask |= IN_MOVED_TO;
    if (changes & FolderWatcher::EntryMovedOut)
        mask |= IN_MOVED_FROM;
    if (changes & FolderWatcher::FileWritten)
        mask |= IN_CLOSE_WRITE;
    return mask;
}

FolderWatcher::Changes changesOf(quint32 mask)
{
    FolderWatcher::Changes changes;
    if (mask & IN_CREATE)
        changes |= FolderWatcher::EntryCreated;
    if (mask & IN_DELETE)
        changes |= FolderWatcher::EntryDeleted;
    if (mask & IN_MOVED_TO)
        changes |= FolderWatcher::EntryMovedIn;
    if (mask & IN_MOVED_FROM)
        changes |= FolderWatcher::EntryMovedOut;
    if (mask & IN_CLOSE_WRITE)
        changes |= FolderWatcher::FileWritten;
    // A deleted folder sends IN_DELETE_SELF and then IN_IGNORED, so FolderGone can arrive twice
    // for one id.
    if (mask & (selfGoneMask | IN_IGNORED))
        changes |= FolderWatcher::FolderGone;
    return changes;
}

} // namespace

FolderWatcher::FolderWatcher(QObject *parent)
    : QObject(parent)
{ }

FolderWatcher::~FolderWatcher()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

Result<int, QString> FolderWatcher::watch(const QString &path, Changes changes)
{
    if (m_fd < 0) {
        // Non-blocking, because readEvents reads until nothing is left and would otherwise hang on
        // its last read.
        m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_fd < 0)
            return Failure {QString::fromLocal8Bit(std::strerror(errno))};
        m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &FolderWatcher::readEvents);
    }
    const QByteArray encoded = QFile::encodeName(path);
    const int wd = inotify_add_watch(m_fd, encoded.constData(), maskFor(changes));
    if (wd < 0)
        return Failure {QString::fromLocal8Bit(std::strerror(errno))};
    // The identity of what was watched, to tell it from a folder that later takes its place.
    struct stat info
    { };
    if (::stat(encoded.constData(), &info) == 0)
        m_watches.insert(wd, {quint64(info.st_dev), quint64(info.st_ino)});
    else
        m_watches.insert(wd, {});
    return wd;
}

void FolderWatcher::unwatch(int watch)
{
    // Out of the table first: events still queued for this id are then skipped by readEvents, and
    // an unknown id does nothing.
    if (m_watches.remove(watch) && m_fd >= 0)
        inotify_rm_watch(m_fd, watch);
}

bool FolderWatcher::isWatching(int watch, const QString &path) const
{
    const auto found = m_watches.constFind(watch);
    if (found == m_watches.constEnd())
        return false;
    struct stat info
    { };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    // Inode numbers are unique only within one file system, so the device has to match too.
    return quint64(info.st_dev) == found->device && quint64(info.st_ino) == found->inode;
}

void FolderWatcher::readEvents()
{
    QList<Event> events;
    alignas(struct inotify_event) char buffer[16384];
    for (;;) {
        // The kernel hands over whole events only, so none is split between two reads.
        const ssize_t length = ::read(m_fd, buffer, sizeof buffer);
        if (length <= 0)
            break; // EAGAIN: everything queued has been read
        for (ssize_t offset = 0; offset < length;) {
            const auto *event = reinterpret_cast<const struct inotify_event *>(buffer + offset);
            // Moves on before any continue below can skip it. The name's padded length counts too:
            // a 16-byte header with len 16 advances by 32.
            offset += ssize_t(sizeof(struct inotify_event)) + event->len;
            // An overflow event carries no valid watch id, so it must be handled before the table
            // lookup, which would discard it.
            if (event->mask & IN_Q_OVERFLOW) {
                events.append({-1, {}, {}});
                continue;
            }
            if (!m_watches.contains(event->wd))
                continue; // a watch we already dropped
            if (event->mask & IN_IGNORED)
                m_watches.remove(event->wd); // the kernel closed it: the folder is gone
            const QString name =
                event->len ? QFile::decodeName(event->name) : QString(); // NUL-padded
            events.append({event->wd, changesOf(event->mask), name});
        }
    }
    // Emitted after the loop, so a slot may call watch() or unwatch() without disturbing the
    // reading.
    if (!events.isEmpty())
        Q_EMIT changed(events);
}

} // namespace quenrow
