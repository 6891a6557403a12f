/*
 * Names the tray icon and picks its folder by where the program lies.
 */
#include "platform/tray/TrayIconTheme.h"

#include <QDir>
#include <QFileInfo>

namespace quenrow {

const QString TrayIconTheme::iconName = QStringLiteral("org.quenrow.Quenrow-symbolic");

QString TrayIconTheme::folder(const QString &executable)
{
    const QFileInfo program(executable);
    // The program's path is canonical (/proc/self/exe); the build tree's may not be.
    const QString buildTree = QStringLiteral(QUENROW_BUILD_TREE);
    // The canonical path is empty when the tree does not exist; unchecked, it would match every
    // absolute path.
    for (const QString &tree : {buildTree, QFileInfo(buildTree).canonicalFilePath()}) {
        // The slash keeps "/src/build-old/app" out of "/src/build".
        if (!tree.isEmpty() && program.absoluteFilePath().startsWith(tree + u'/'))
            return QStringLiteral(QUENROW_SOURCE_ICONS);
    }
    return QDir::cleanPath(program.absolutePath() + QStringLiteral("/" QUENROW_ICONS_FROM_BINDIR));
}

} // namespace quenrow
