#pragma once

#include <QString>
#include <QStringList>

namespace quenrow {

// How a fresh copy of the application is started after this one quits: a shell
// that waits for this process to be gone, then becomes the new instance. The
// executable and the pid travel as the shell's own arguments ($1, $2) and are
// never part of the script text.
struct OnboardingRelaunchLaunchSpec
{
    QString program;
    QStringList arguments;

    // The script waits at most this long for the old process, polling ten times a
    // second; past it, the new instance hands itself to the old one and exits.
    static constexpr int waitLimitSeconds = 10;
    static const QString script;

    static OnboardingRelaunchLaunchSpec make(const QString &executable, qint64 pid);
    // The AppImage when running from one ($APPIMAGE), else this program's file.
    static QString currentExecutable();

    bool operator==(const OnboardingRelaunchLaunchSpec &) const = default;
};

} // namespace quenrow
