#pragma once

#include "base/Result.h"

#include <QFlags>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

class QSocketNotifier;

namespace quenrow {

// Watches folders for changes to their own entries (not recursively) through
// inotify, and reports on the thread that owns it. Everything the kernel queued
// by the time the watcher reads is reported as one batch, so a burst of changes
// costs one reaction.
class FolderWatcher : public QObject
{
    Q_OBJECT

public:
    enum Change : quint32 {
        EntryCreated = 1u << 0,
        EntryDeleted = 1u << 1,
        EntryMovedIn = 1u << 2,
        EntryMovedOut = 1u << 3,
        // A file opened for writing was closed.
        FileWritten = 1u << 4,
        // The watched folder itself was deleted, moved or unmounted. Always reported.
        FolderGone = 1u << 5,
    };
    Q_DECLARE_FLAGS(Changes, Change)

    static constexpr Changes entryChanges =
        Changes(EntryCreated | EntryDeleted | EntryMovedIn | EntryMovedOut);

    struct Event
    {
        // The id watch() returned, or -1 when the kernel dropped events and the
        // watcher cannot tell what changed.
        int watch = -1;
        Changes changes;
        // The entry inside the folder; empty for events of the folder itself.
        QString name;
    };

    explicit FolderWatcher(QObject *parent = nullptr);
    ~FolderWatcher() override;

    // Starts watching the folder at `path`; the result is the watch's id or the
    // system's reason for refusing. Watching a folder that is already watched
    // returns the same id with the changes of both calls.
    Result<int, QString> watch(const QString &path, Changes changes);
    void unwatch(int watch);
    // True while `watch` is open on the very folder that is now found at `path`
    // (not on one that was deleted or moved away from it).
    bool isWatching(int watch, const QString &path) const;

Q_SIGNALS:
    void changed(const QList<quenrow::FolderWatcher::Event> &events);

private:
    struct Watched
    {
        quint64 device = 0;
        quint64 inode = 0;
    };

    void readEvents();

    int m_fd = -1;
    QSocketNotifier *m_notifier = nullptr;
    QHash<int, Watched> m_watches;
};

} // namespace quenrow

Q_DECLARE_OPERATORS_FOR_FLAGS(quenrow::FolderWatcher::Changes)
