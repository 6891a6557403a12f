#include "PulseAudioServer.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QThread>

namespace quenrow::test {

PulseAudioServer::PulseAudioServer()
{
    m_hadServer = qEnvironmentVariableIsSet("PULSE_SERVER");
    m_savedServer = qgetenv("PULSE_SERVER");

    const QString socket = m_dir.path() + QStringLiteral("/native");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), m_dir.path());
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.path());
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    m_server.setProcessEnvironment(environment);
    m_server.setProcessChannelMode(QProcess::MergedChannels);
    m_server.start(
        QStringLiteral("pulseaudio"),
        {QStringLiteral("-n"), QStringLiteral("--daemonize=no"), QStringLiteral("--system=false"),
         QStringLiteral("--use-pid-file=no"), QStringLiteral("--exit-idle-time=-1"),
         QStringLiteral("--disallow-exit"), QStringLiteral("-F"), QStringLiteral("/dev/null"),
         QStringLiteral("--load=module-native-protocol-unix auth-anonymous=1 socket=") + socket,
         QStringLiteral("--load=module-null-sink sink_name=") + sinkName()});
    if (!m_server.waitForStarted(5000)) {
        m_error = QStringLiteral("pulseaudio did not start: ") + m_server.errorString();
        return;
    }
    qputenv("PULSE_SERVER", (QStringLiteral("unix:") + socket).toUtf8());

    const QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired() && m_server.state() == QProcess::Running) {
        if (QFileInfo::exists(socket) && pactl({QStringLiteral("info")}).contains(sinkName())) {
            m_running = true;
            return;
        }
        QThread::msleep(50);
    }
    m_error =
        QStringLiteral("pulseaudio did not come up: ") + QString::fromLocal8Bit(m_server.readAll());
}

PulseAudioServer::~PulseAudioServer()
{
    if (m_server.state() != QProcess::NotRunning) {
        m_server.terminate();
        if (!m_server.waitForFinished(5000)) {
            m_server.kill();
            m_server.waitForFinished(2000);
        }
    }
    if (m_hadServer)
        qputenv("PULSE_SERVER", m_savedServer);
    else
        qunsetenv("PULSE_SERVER");
}

QString PulseAudioServer::pactl(const QStringList &arguments) const
{
    QProcess process;
    process.start(QStringLiteral("pactl"), arguments);
    if (!process.waitForFinished(5000))
        return {};
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

int PulseAudioServer::sinkInputCount() const
{
    const QString listing =
        pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sink-inputs")});
    return int(listing.split(u'\n', Qt::SkipEmptyParts).size());
}

} // namespace quenrow::test
