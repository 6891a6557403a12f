#pragma once

#include "base/Result.h"
#include "platform/apps/DesktopExec.h"

#include <QList>
#include <QString>
#include <QUrl>

namespace quenrow {

class DesktopEntry;

enum class LaunchError { notAnApplication, invalidExec, programNotFound, startFailed };

QString description(LaunchError error);

// Starts applications as detached processes with an argument list, never
// through a shell.
class ApplicationLauncher
{
public:
    // Starts the entry's Exec line with the links. Success means the process
    // started, not that it handled the links.
    static Result<void, LaunchError> launch(const DesktopEntry &entry, const QList<QUrl> &links);
    // Hands the link to the desktop's handler for its scheme (xdg-open).
    static Result<void, LaunchError> openWithDefaultHandler(const QUrl &link);

    ApplicationLauncher() = delete;
};

} // namespace quenrow
