/*
 * Turns a name into a path under the config folder and launches it detached, reporting a refused
 * name or a failed start on the console.
 */
#include "platform/shortcutsrunner/ShortcutRunner.h"

#include "BuildInfo.h"
#include "base/Console.h"
#include "base/PathComponent.h"
#include "platform/paths/XdgPaths.h"

#include <QProcess>

namespace quenrow {

namespace {

void reportFailure(const QString &name, const QString &reason)
{
    Console::write(QStringLiteral("Quenrow: failed to run shortcut ") + name + QStringLiteral(": ")
                   + reason);
}

} // namespace

QString ShortcutRunner::shortcutsFolder()
{
    return XdgPaths::configHome() + u'/' + QLatin1String(BuildInfo::applicationId)
        + QStringLiteral("/shortcuts");
}

void ShortcutRunner::run(const QString &name)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        return;
    // The name comes from a setting: it may pick a program in the folder, never
    // one elsewhere.
    if (!PathComponent::isSingle(trimmed)) {
        reportFailure(trimmed, QStringLiteral("the name must be a plain file name"));
        return;
    }

    // Can go out of scope right after the start, since a detached program outlives this object.
    QProcess process;
    // The slash in the path keeps PATH from being searched: " prep " becomes shortcuts/prep in the
    // config folder.
    process.setProgram(shortcutsFolder() + u'/' + trimmed);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    // Tells only whether the program started; its exit code is not seen here.
    if (!process.startDetached())
        reportFailure(trimmed, process.errorString());
}

} // namespace quenrow
