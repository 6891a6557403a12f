#pragma once

#include "TestPaths.h"

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace quenrow::test {

// The real quenrow binary (or a copy of it at `binary`), started with the given
// environment; terminated when the object goes away. Unless a first run is asked
// for, the home's defaults say onboarding is done, so the app goes straight to its
// calendar flow as a set-up user's does.
class AppProcess
{
public:
    enum class Run { setUp, firstRun };

    explicit AppProcess(const QProcessEnvironment &env, const QStringList &arguments = {},
                        const QString &binary = quenrow::test::appBinary(), Run run = Run::setUp);
    ~AppProcess();
    AppProcess(const AppProcess &) = delete;
    AppProcess &operator=(const AppProcess &) = delete;

    // The caller's environment without any display, session bus or Qt platform,
    // so that each test says which it gives the app.
    static QProcessEnvironment bareEnvironment();
    // Marks onboarding done in the defaults of the home `env` names.
    static void markOnboardingDone(const QProcessEnvironment &env);

    QProcess &process() { return m_process; }
    // Every line written to standard output so far.
    QStringList stdoutLines();
    // Every line written to standard error so far (its log messages).
    QStringList stderrLines();
    // Waits for the cold-launch line; false when the app exited or time ran out.
    bool waitForColdLaunch(int timeoutMs = 20000);
    // Waits for a line on standard error that contains `text`; false when the
    // app exited or time ran out.
    bool waitForErrorLine(const QString &text, int timeoutMs = 20000);
    // A barrier: hands "quenrow://<host>" (a host it does not know) over through a
    // second launch and waits for the app's line about it, written once everything
    // handed over or queued before it was handled. False when time ran out.
    bool handOverBarrier(const QString &host, int timeoutMs = 20000);

private:
    QString m_binary;
    QProcess m_process;
    QByteArray m_stdout;
    QByteArray m_stderr;
};

} // namespace quenrow::test
