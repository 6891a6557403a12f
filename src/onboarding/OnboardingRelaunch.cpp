/*
 * Starts a detached helper and quits this process only once the helper has started. relaunch()
 * passes this process's own pid, which the helper waits on before starting the program again.
 */
#include "onboarding/OnboardingRelaunch.h"

#include "base/Console.h"

#include <QCoreApplication>
#include <QProcess>

namespace quenrow {

bool OnboardingRelaunch::run(const OnboardingRelaunchLaunchSpec &spec,
                             const std::function<void()> &quit, qint64 *pid)
{
    QProcess process;
    process.setProgram(spec.program);
    process.setArguments(spec.arguments);
    if (!process.startDetached(pid)) {
        Console::write(QStringLiteral("Quenrow relaunch failed to start: ")
                       + process.errorString());
        return false;
    }
    // An empty function is allowed: the helper then runs and the result is still true.
    if (quit)
        quit();
    return true;
}

bool OnboardingRelaunch::relaunch()
{
    return run(OnboardingRelaunchLaunchSpec::make(OnboardingRelaunchLaunchSpec::currentExecutable(),
                                                  QCoreApplication::applicationPid()));
}

std::function<void()> OnboardingRelaunch::defaultQuit()
{
    // quit() only asks the event loop to end, so run() still returns to its caller.
    return [] { QCoreApplication::quit(); };
}

} // namespace quenrow
