/*
 * Locates an installed guide document by building a list of candidate folders and returning the
 * first that holds the file. searchFolders sets the priority and find only follows it.
 */
#include "settings/ContextAuthoringGuide.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace quenrow {

namespace {

const QString installedFolder = QStringLiteral("org.quenrow.Quenrow/ContextAuthoring");

bool runsFromBuildTree(const QString &programFolder)
{
    const QString buildTree = QStringLiteral(QUENROW_BUILD_TREE);
    // The canonical form covers a build tree reached through a symbolic link; it is empty when the
    // folder does not exist, so empty entries are skipped.
    for (const QString &tree : {buildTree, QFileInfo(buildTree).canonicalFilePath()}) {
        // The added slashes keep /build from matching /build-old.
        if (!tree.isEmpty() && (programFolder + u'/').startsWith(tree + u'/'))
            return true;
    }
    return false;
}

} // namespace

const QString ContextAuthoringGuide::fileName = QStringLiteral("AGENTS.md");

QStringList ContextAuthoringGuide::searchFolders()
{
    QStringList folders;
    for (const QString &data :
         QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation))
        folders << QDir::cleanPath(data + u'/' + installedFolder);
    const QString program = QCoreApplication::applicationDirPath();
    if (!program.isEmpty()) {
        folders << QDir::cleanPath(program + QStringLiteral("/../share/") + installedFolder);
        // The source folder is offered only to a program started from the build tree, and comes
        // last, after the installed locations.
        if (runsFromBuildTree(program))
            folders << QStringLiteral(QUENROW_SOURCE_RESOURCES "/ContextAuthoring");
    }
    folders.removeDuplicates();
    return folders;
}

std::optional<QString> ContextAuthoringGuide::find(const QStringList &folders)
{
    for (const QString &folder : folders) {
        const QFileInfo guide(folder + u'/' + fileName);
        if (guide.isFile())
            return guide.absoluteFilePath();
    }
    return std::nullopt;
}

} // namespace quenrow
