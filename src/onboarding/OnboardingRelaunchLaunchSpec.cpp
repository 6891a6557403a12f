#include "onboarding/OnboardingRelaunchLaunchSpec.h"

#include <QCoreApplication>

namespace quenrow {

// `kill -0` only asks whether the pid still exists; the loop gives up after 100
// polls of 0.1 s.
const QString OnboardingRelaunchLaunchSpec::script = QStringLiteral(
    "i=0; while [ \"$i\" -lt 100 ] && kill -0 \"$2\" 2>/dev/null; do sleep 0.1; i=$((i+1)); "
    "done; exec \"$1\"");

OnboardingRelaunchLaunchSpec OnboardingRelaunchLaunchSpec::make(const QString &executable,
                                                                qint64 pid)
{
    return {QStringLiteral("/bin/sh"),
            {QStringLiteral("-c"), script, QStringLiteral("quenrow-relaunch"), executable,
             QString::number(pid)}};
}

QString OnboardingRelaunchLaunchSpec::currentExecutable()
{
    const QString appImage = qEnvironmentVariable("APPIMAGE");
    if (!appImage.isEmpty())
        return appImage;
    return QCoreApplication::applicationFilePath();
}

} // namespace quenrow
