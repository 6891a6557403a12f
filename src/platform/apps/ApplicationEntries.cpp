/*
 * Finds the desktop entries in the XDG application folders and gives each an id. directories()
 * sets the precedence, all() keeps the first file for each id in that order, and find() searches
 * the result. Nothing is cached, so each lookup sees the folders as they are now.
 */
#include "platform/apps/ApplicationEntries.h"

#include "platform/paths/XdgPaths.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QSet>

#include <algorithm>

namespace quenrow {

namespace {

const QString applicationsFolder = QStringLiteral("/applications");

QList<ApplicationEntries::Location> entriesIn(const QString &directory)
{
    QList<ApplicationEntries::Location> entries;
    QDirIterator it(directory, {QStringLiteral("*.desktop")}, QDir::Files | QDir::Readable,
                    QDirIterator::Subdirectories | QDirIterator::FollowSymlinks);
    while (it.hasNext()) {
        const QString path = it.next();
        QString id = QDir(directory).relativeFilePath(path);
        // For example, "kde/viewer.desktop" gets the id "kde-viewer.desktop".
        id.replace(u'/', u'-');
        entries.append({id, path});
    }
    // Directory iteration has no fixed order, and two files in one folder can share an id. Sorting
    // settles which one all() keeps: "kde-viewer.desktop" comes before "kde/viewer.desktop", since
    // "-" sorts before "/".
    std::sort(entries.begin(), entries.end(),
              [](const auto &a, const auto &b) { return a.filePath < b.filePath; });
    return entries;
}

} // namespace

QStringList ApplicationEntries::directories()
{
    QStringList dirs {XdgPaths::dataHome() + applicationsFolder};
    for (const QString &dataDir : XdgPaths::dataDirs())
        dirs.append(dataDir + applicationsFolder);
    // Keeps the first occurrence, so precedence is unchanged and a folder listed twice is read
    // once.
    dirs.removeDuplicates();
    return dirs;
}

QList<ApplicationEntries::Location> ApplicationEntries::all()
{
    QList<Location> result;
    QSet<QString> seen;
    for (const QString &directory : directories()) {
        for (const Location &location : entriesIn(directory)) {
            if (seen.contains(location.desktopFileId))
                continue;
            seen.insert(location.desktopFileId);
            result.append(location);
        }
    }
    return result;
}

std::optional<QString> ApplicationEntries::find(const QString &desktopFileId)
{
    // Listing the folders costs a directory read each, no file is parsed; an
    // id from settings is only ever compared, never used as a path.
    for (const Location &location : all()) {
        if (location.desktopFileId == desktopFileId)
            return location.filePath;
    }
    return std::nullopt;
}

} // namespace quenrow
