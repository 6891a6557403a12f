/*
 * Deletes an old speech model folder once a complete copy exists elsewhere, then tidies up the
 * parent folders this leaves empty. The entry point checks a stored flag and resolves both paths
 * on the calling thread, then passes them to a pool thread for the slow file work. That thread
 * compares, measures and deletes, and finally queues the setting of the flag back to the settings
 * object. File errors are logged or end the step early; they are not reported to the caller.
 */
#include "app/StaleCacheCleanup.h"

#include "base/FileSystemError.h"
#include "base/Logging.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/paths/DataFolders.h"

#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QThreadPool>

#include <filesystem>
#include <sys/stat.h>

namespace quenrow {

QUENROW_LOGGING_CATEGORY(lcStaleCacheCleanup, "StaleCacheCleanup")

namespace {

namespace fs = std::filesystem;

// The speech engine's own cache folder below the user's data folder.
const QString engineCacheFolder = QStringLiteral("quenrow-speech");
const QString modelFolder = QStringLiteral("parakeet-tdt-0.6b-v3");
// The checkpoint the speech engine loads, and the marker the installer writes
// after it has verified the download.
const QString modelDataFile = QStringLiteral("parakeet-tdt-0.6b-v3.nemo");
const QString installMarkerFile = QStringLiteral(".quenrow-install-complete.json");

// Goes through Qt's file name encoding, so that the standard library addresses the same bytes on
// disk as QFile does.
fs::path toPath(const QString &path)
{
    return fs::path(QFile::encodeName(path).toStdString());
}

// Counts blocks, not length: st_blocks is in units of 512 bytes, so 8 blocks give 4096 even for a
// shorter file. lstat measures a symbolic link itself, and an entry that cannot be read counts as
// 0.
qint64 allocatedSize(const fs::path &path)
{
    struct stat info
    { };
    return ::lstat(path.c_str(), &info) == 0 ? qint64(info.st_blocks) * 512 : 0;
}

} // namespace

const QString StaleCacheCleanup::doneFlag = QStringLiteral("stale_parakeet_cleanup_v1_done");

QString StaleCacheCleanup::staleModelDirectory()
{
    return DataFolders::userApplicationSupportDirectory() + u'/' + engineCacheFolder
        + QStringLiteral("/Models/") + modelFolder;
}

bool StaleCacheCleanup::hasCompleteInstall(const QString &modelDirectory)
{
    // The marker alone is not enough (someone may have deleted the data since),
    // nor is one file of the data (a download interrupted after it).
    const QFileInfo marker(modelDirectory + u'/' + installMarkerFile);
    // An empty data file does not count as a model, hence the size check.
    const QFileInfo data(modelDirectory + u'/' + modelDataFile);
    return marker.isFile() && data.isFile() && data.size() > 0;
}

qint64 StaleCacheCleanup::directorySize(const QString &path)
{
    std::error_code error;
    fs::recursive_directory_iterator it(toPath(path), error);
    if (error)
        return 0;
    // The iterator yields only what is inside the folder, so the folder's own blocks are added
    // first.
    qint64 total = allocatedSize(toPath(path));
    // Stepping with an error code avoids an exception on the pool thread; after a failed step the
    // total so far is returned.
    for (const fs::recursive_directory_iterator end; it != end; it.increment(error)) {
        if (error)
            break;
        total += allocatedSize(it->path());
    }
    return total;
}

void StaleCacheCleanup::runOnce()
{
    runOnce(UserDefaults::standard());
}

void StaleCacheCleanup::runOnce(UserDefaults &defaults)
{
    if (defaults.boolValue(doneFlag))
        return;
    const QString stale = staleModelDirectory();
    QString sandbox;
    try {
        sandbox = DataFolders::installedModelDirectory();
    } catch (const FileSystemError &error) {
        qCCritical(lcStaleCacheCleanup, "Skip cleanup: sandbox model directory unresolvable (%s)",
                   qUtf8Printable(error.description()));
        // An unresolvable path also counts as the one attempt, so later launches do not try again.
        defaults.setValue(doneFlag, true);
        return;
    }
    // The paths are captured by value because the caller returns before the task runs.
    QThreadPool::globalInstance()->start([stale, sandbox, target = &defaults] {
        cleanStaleParakeet(stale, sandbox);
        // The flag is set whatever the outcome: the clean-up runs at most once.
        QMetaObject::invokeMethod(
            target, [target] { target->setValue(doneFlag, true); }, Qt::QueuedConnection);
    });
}

void StaleCacheCleanup::cleanStaleParakeet(const QString &stale, const QString &sandbox)
{
    std::error_code error;
    // With an error code, exists() also gives false when the path cannot be examined, so that case
    // ends here too.
    if (!fs::exists(toPath(stale), error)) {
        qCInfo(lcStaleCacheCleanup, "No stale Parakeet cache to clean");
        return;
    }
    if (!hasCompleteInstall(sandbox)) {
        qCInfo(lcStaleCacheCleanup,
               "Skip cleanup: sandbox Parakeet install looks incomplete, keeping stale copy as "
               "fallback");
        return;
    }
    // Measured before the removal, since afterwards there is nothing left to measure.
    const qint64 size = directorySize(stale);
    // remove_all removes a symbolic link itself, never what it points to.
    fs::remove_all(toPath(stale), error);
    if (error) {
        qCCritical(lcStaleCacheCleanup, "Stale Parakeet cleanup failed: %s",
                   QString::fromLocal8Bit(error.message().c_str()).toUtf8().constData());
    } else {
        qCInfo(lcStaleCacheCleanup, "Cleaned stale Parakeet cache: freed ~%lld MB at %s",
               qlonglong(size / 1000000), qUtf8Printable(stale));
    }
    const QString models = QFileInfo(stale).path();
    // Inner folder first: "quenrow-speech" can only be empty once "Models" is gone. If other
    // models remain, both folders stay.
    removeIfEmpty(models);
    removeIfEmpty(QFileInfo(models).path());
}

void StaleCacheCleanup::removeIfEmpty(const QString &folder)
{
    std::error_code error;
    const fs::directory_iterator it(toPath(folder), error);
    // Equal to the end iterator means no entries; an unreadable folder is left alone.
    if (error || it != fs::directory_iterator())
        return;
    fs::remove(toPath(folder), error);
}

} // namespace quenrow
