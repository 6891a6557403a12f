#include "assistant/ResponseAssistantContextCache.h"

#include "assistant/StoryMenuBuilder.h"
#include "base/FileSystemError.h"
#include "platform/paths/DataFolders.h"

#include <QFile>

#include <algorithm>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <utility>

namespace quenrow {

namespace {

// Which round files load depends on the time, so their folder is never reused.
constexpr char roundPrefix[] = "_00-round-";

qint64 nanoseconds(const timespec &time)
{
    return qint64(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

} // namespace

qint64 ResponseAssistantContextCache::nowNs()
{
    timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    return nanoseconds(now);
}

std::optional<QList<ResponseAssistantContextCache::Stamp>>
ResponseAssistantContextCache::stamps(const QString &folder, qint64 &newestNs)
{
    DIR *dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return std::nullopt;
    QList<Stamp> result;
    bool rounds = false;
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        if (name.startsWith(roundPrefix)) {
            rounds = true;
            break;
        }
        Stamp stamp;
        stamp.name = name;
        struct stat status
        { };
        // Links are followed, as reading them does; one that leads nowhere keeps size -1.
        if (::fstatat(::dirfd(dir), entry->d_name, &status, 0) == 0) {
            stamp.device = status.st_dev;
            stamp.inode = status.st_ino;
            stamp.size = status.st_size;
            stamp.modifiedNs = nanoseconds(status.st_mtim);
            stamp.changedNs = nanoseconds(status.st_ctim);
            newestNs = std::max({newestNs, stamp.modifiedNs, stamp.changedNs});
        }
        result.append(std::move(stamp));
    }
    ::closedir(dir);
    if (rounds)
        return std::nullopt;
    std::sort(result.begin(), result.end(),
              [](const Stamp &a, const Stamp &b) { return a.name < b.name; });
    return result;
}

const ResponseAssistantProfile::LoadedContext &
ResponseAssistantContextCache::context(const ResponseAssistantProfile &profile, const Clock &clock)
{
    m_storyIndexFresh = false;
    const QString directoryID = profile.contextDirectoryID();
    // Made here first so that a folder that cannot be made fails as the load would.
    const QString folder = DataFolders::responseAssistantContextDirectory(directoryID);
    const qint64 listedAt = nowNs();
    qint64 newest = 0;
    std::optional<QList<Stamp>> current = stamps(folder, newest);
    if (current && m_stamps && m_folder == folder && *current == *m_stamps) {
        m_directoryID = directoryID;
        m_storyIndexFresh = true;
        return m_context;
    }

    m_stamps.reset();
    m_storyIndex.reset();
    m_context = profile.loadContextWithInventory(clock);
    m_folder = folder;
    m_directoryID = directoryID;
    m_storyIndexFresh = true;
    // Stamps taken before the read: a change during it shows as a change next time.
    if (current && newest < listedAt - m_racyMarginNs)
        m_stamps = std::move(current);
    return m_context;
}

QString ResponseAssistantContextCache::storyIndex(const ResponseAssistantProfile &profile)
{
    // Only right after context() checked the same folder is its state known.
    const bool reusable = std::exchange(m_storyIndexFresh, false) && m_stamps
        && m_directoryID == profile.contextDirectoryID();
    if (reusable && m_storyIndex)
        return *m_storyIndex;
    QString folder;
    try {
        folder = DataFolders::responseAssistantContextDirectory(profile.contextDirectoryID());
    } catch (const FileSystemError &) {
        return QString();
    }
    QString index = StoryMenuBuilder::formatIndex(StoryMenuBuilder::loadEntries(folder));
    if (reusable)
        m_storyIndex = index;
    return index;
}

} // namespace quenrow
