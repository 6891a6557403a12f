/*
 * Runs the application as a child process and lets a test wait for what it prints. The constructor
 * launches it. Each line reader appends fresh output to a buffer that is kept for the object's
 * lifetime and splits the whole of it again, so a wait also matches output that arrived before it
 * was called. The waits scan the lines, give up once the process has ended, and otherwise wait
 * briefly for more.
 */
#include "AppProcess.h"

#include "platform/defaults/UserDefaults.h"

#include <QElapsedTimer>

namespace quenrow::test {

AppProcess::AppProcess(const QProcessEnvironment &env, const QStringList &arguments,
                       const QString &binary, Run run)
    : m_binary(binary)
{
    // The flags go in before start(), so they are not racing the new process.
    if (run == Run::setUp)
        markOnboardingDone(env);
    m_process.setProcessEnvironment(env);
    m_process.start(m_binary, arguments);
}

AppProcess::~AppProcess()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        // A process that ignores terminate() for five seconds is killed; the last wait then lets
        // QProcess see it end before the member is destroyed.
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(2000);
    }
}

QProcessEnvironment AppProcess::bareEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE", "QT_QPA_PLATFORM",
                             "DBUS_SESSION_BUS_ADDRESS"})
        env.remove(QString::fromLatin1(name));
    return env;
}

void AppProcess::markOnboardingDone(const QProcessEnvironment &env)
{
    QString config = env.value(QStringLiteral("XDG_CONFIG_HOME"));
    // An empty XDG_CONFIG_HOME counts as unset: HOME=/tmp/h then gives /tmp/h/.config.
    if (config.isEmpty())
        config = env.value(QStringLiteral("HOME")) + QStringLiteral("/.config");
    UserDefaults defaults(config + QStringLiteral("/org.quenrow.Quenrow/defaults.json"));
    for (const char *flag : {"didCompleteOnboarding", "didAskRecordingPermissions"})
        defaults.setValue(QString::fromLatin1(flag), true);
}

QStringList AppProcess::stdoutLines()
{
    m_stdout += m_process.readAllStandardOutput();
    // The last piece may be half a line. Splitting and decoding the whole buffer each time
    // completes it on a later call, even when a read cut a UTF-8 character in two.
    return QString::fromUtf8(m_stdout).split(u'\n', Qt::SkipEmptyParts);
}

QStringList AppProcess::stderrLines()
{
    m_stderr += m_process.readAllStandardError();
    return QString::fromUtf8(m_stderr).split(u'\n', Qt::SkipEmptyParts);
}

bool AppProcess::handOverBarrier(const QString &host, int timeoutMs)
{
    const QString url = QStringLiteral("quenrow://") + host;
    QProcess second;
    second.setProcessEnvironment(m_process.processEnvironment());
    second.start(m_binary, {url});
    // This wait and the loop below each get the full timeoutMs, so a call can last about twice
    // that.
    if (!second.waitForFinished(timeoutMs))
        return false;
    const QString line = QStringLiteral("Quenrow URL: unknown host %1 in %2").arg(host, url);
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        // The whole line must match, and old lines stay in the buffer, so each barrier needs a
        // host not used before on this object.
        if (stdoutLines().contains(line))
            return true;
        if (m_process.state() == QProcess::NotRunning)
            return false;
        m_process.waitForReadyRead(100);
    }
    // Catches a line that arrived during the final wait.
    return stdoutLines().contains(line);
}

bool AppProcess::waitForErrorLine(const QString &text, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        for (const QString &line : stderrLines()) {
            if (line.contains(text))
                return true;
        }
        if (m_process.state() == QProcess::NotRunning)
            return false;
        // QProcess waits on standard output unless told otherwise, so an error line may be noticed
        // only after the full 100 ms.
        m_process.waitForReadyRead(100);
    }
    return false;
}

bool AppProcess::waitForColdLaunch(int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        for (const QString &line : stdoutLines()) {
            if (line.startsWith(QStringLiteral("Quenrow cold launch")))
                return true;
        }
        if (m_process.state() == QProcess::NotRunning)
            return false;
        m_process.waitForReadyRead(100);
    }
    return false;
}

} // namespace quenrow::test
