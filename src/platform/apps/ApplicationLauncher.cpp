/*
 * Starts programs detached, either from a desktop entry or through xdg-open for a bare link. Both
 * routes end in startDetached(), which resolves the program to a file before starting it. Failures
 * come back as a LaunchError, so callers can tell an unusable entry from a missing program.
 */
#include "platform/apps/ApplicationLauncher.h"

#include "platform/apps/DesktopEntry.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace quenrow {

namespace {

// Returns an empty string when nothing can be run.
QString resolveProgram(const QString &program)
{
    if (QDir::isAbsolutePath(program)) {
        const QFileInfo info(program);
        // isFile() is needed because folders usually carry the executable bit too.
        return info.isFile() && info.isExecutable() ? program : QString();
    }
    // A bare name is looked up on PATH; a relative path with "/" never is.
    if (program.contains(u'/'))
        return {};
    return QStandardPaths::findExecutable(program);
}

Result<void, LaunchError> startDetached(const QStringList &command, const QString &workingDir)
{
    // The command must hold at least the program, as first() needs a non-empty list.
    const QString program = resolveProgram(command.first());
    if (program.isEmpty())
        return Failure(LaunchError::programNotFound);
    QProcess process;
    process.setProgram(program);
    process.setArguments(command.mid(1));
    // A Path that is not an existing folder is ignored, and the program then inherits our working
    // directory.
    if (!workingDir.isEmpty() && QFileInfo(workingDir).isDir())
        process.setWorkingDirectory(workingDir);
    // Keeps the detached program from reading our own standard input.
    process.setStandardInputFile(QProcess::nullDevice());
    if (!process.startDetached())
        return Failure(LaunchError::startFailed);
    return Success();
}

} // namespace

QString description(LaunchError error)
{
    switch (error) {
    case LaunchError::notAnApplication:
        return QStringLiteral("The desktop entry is not an application that can be started.");
    case LaunchError::invalidExec:
        return QStringLiteral("The desktop entry's Exec line cannot be used.");
    case LaunchError::programNotFound:
        return QStringLiteral("The program was not found.");
    case LaunchError::startFailed:
        return QStringLiteral("The program could not be started.");
    }
    return {};
}

Result<void, LaunchError> ApplicationLauncher::launch(const DesktopEntry &entry,
                                                      const QList<QUrl> &links)
{
    // Terminal programs would need a terminal emulator chosen for them.
    if (entry.type() != u"Application" || entry.isHidden()
        || entry.boolean(QStringLiteral("Terminal")))
        return Failure(LaunchError::notAnApplication);
    const auto command = DesktopExec::expand(entry, links);
    if (!command)
        return Failure(LaunchError::invalidExec);
    return startDetached(*command, entry.string(QStringLiteral("Path")));
}

Result<void, LaunchError> ApplicationLauncher::openWithDefaultHandler(const QUrl &link)
{
    // Full encoding keeps the link in its escaped form, so a space is passed as "%20".
    return startDetached({QStringLiteral("xdg-open"), link.toString(QUrl::FullyEncoded)}, {});
}

} // namespace quenrow
