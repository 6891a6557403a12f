#include "PulseAudioServer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <signal.h>
#include <unistd.h>

namespace quenrow::test {

namespace {

QString socketPath(const QString &directory)
{
    return directory + QStringLiteral("/native");
}

} // namespace

PulseAudioServer::Setup PulseAudioServer::playbackSetup()
{
    return {{QStringLiteral("module-null-sink sink_name=quenrow_test_sink")}, {}, {}};
}

PulseAudioServer::Setup PulseAudioServer::captureSetup()
{
    return {{QStringLiteral("module-null-sink sink_name=speakers"),
             QStringLiteral("module-null-source source_name=mic description=Microphone")},
            QStringLiteral("speakers"),
            QStringLiteral("mic")};
}

QStringList PulseAudioServer::voiceModules()
{
    return {QStringLiteral("module-null-sink sink_name=micfeed"),
            QStringLiteral("module-remap-source source_name=voice master=micfeed.monitor "
                           "source_properties=device.description=Voice")};
}

PulseAudioServer::Setup PulseAudioServer::systemAudioSetup()
{
    return {
        QStringList {QStringLiteral("module-null-sink sink_name=speakers rate=44100 channels=2")}
            + voiceModules(),
        QStringLiteral("speakers"), QStringLiteral("voice")};
}

PulseAudioServer::PulseAudioServer()
    : PulseAudioServer(playbackSetup())
{ }

PulseAudioServer::PulseAudioServer(Setup setup)
    : m_setup(std::move(setup))
{
    m_hadServer = qEnvironmentVariableIsSet("PULSE_SERVER");
    m_savedServer = qgetenv("PULSE_SERVER");

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), runtimeDirectory());
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDirectory());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), runtimeDirectory());
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    environment.remove(QStringLiteral("PULSE_SERVER"));
    m_server.setProcessEnvironment(environment);
    m_server.setProcessChannelMode(QProcess::MergedChannels);
    qputenv("PULSE_SERVER", (QStringLiteral("unix:") + socketPath(runtimeDirectory())).toUtf8());
    m_running = start();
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

bool PulseAudioServer::start()
{
    // Everything is loaded from the script, and the client socket last, so the
    // devices exist before anyone can connect. ".fail" makes a bad line fatal.
    QStringList script {QStringLiteral(".fail")};
    for (const QString &module : std::as_const(m_setup.modules))
        script << QStringLiteral("load-module ") + module;
    if (!m_setup.defaultSink.isEmpty())
        script << QStringLiteral("set-default-sink ") + m_setup.defaultSink;
    if (!m_setup.defaultSource.isEmpty())
        script << QStringLiteral("set-default-source ") + m_setup.defaultSource;
    // The daemon's own user is always let in, so a refusing one runs as another.
    const QString access = m_setup.refusesClients
        ? QStringLiteral("auth-anonymous=0 auth-cookie-enabled=0")
        : QStringLiteral("auth-anonymous=1");
    script << QStringLiteral("load-module module-cli-protocol-unix")
           << QStringLiteral("load-module module-native-protocol-unix ") + access
            + QStringLiteral(" socket=") + socketPath(runtimeDirectory());
    const QString scriptPath = m_dir.filePath(QStringLiteral("startup.pa"));
    QFile file(scriptPath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        m_error = QStringLiteral("cannot write the start-up script: ") + file.errorString();
        return false;
    }
    file.write((script.join(u'\n') + u'\n').toUtf8());
    file.close();

    // The daemon writes a pid file (pacmd finds it through it); a stale one of a
    // killed daemon is overwritten once that daemon is reaped.
    QString program = QStringLiteral("pulseaudio");
    QStringList arguments {QStringLiteral("-n"),
                           QStringLiteral("--daemonize=no"),
                           QStringLiteral("--system=false"),
                           QStringLiteral("--exit-idle-time=-1"),
                           QStringLiteral("--disallow-exit"),
                           QStringLiteral("-F"),
                           scriptPath};
    if (m_setup.refusesClients) {
        constexpr uid_t nobody = 65534;
        if (::geteuid() != 0
            || ::chown(QFile::encodeName(runtimeDirectory()), nobody, nobody) != 0) {
            m_error = QStringLiteral("a server of another user needs root");
            return false;
        }
        arguments = QStringList {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                 QStringLiteral("--clear-groups"), program}
            + arguments;
        program = QStringLiteral("setpriv");
    }
    m_server.start(program, arguments);
    if (!m_server.waitForStarted(5000)) {
        m_error = QStringLiteral("pulseaudio did not start: ") + m_server.errorString();
        return false;
    }
    const QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired() && m_server.state() == QProcess::Running) {
        if (QFileInfo::exists(socketPath(runtimeDirectory()))
            && (m_setup.refusesClients ? refusesAccess() : pactlSucceeds({QStringLiteral("info")})))
            return true;
        QThread::msleep(50);
    }
    m_server.waitForFinished(100);
    m_error =
        QStringLiteral("pulseaudio did not come up: ") + QString::fromLocal8Bit(m_server.readAll());
    return false;
}

QString PulseAudioServer::pactl(const QStringList &arguments) const
{
    QProcess process;
    process.start(QStringLiteral("pactl"), arguments);
    if (!process.waitForFinished(5000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0)
        return {};
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

bool PulseAudioServer::pactlSucceeds(const QStringList &arguments) const
{
    QProcess process;
    process.start(QStringLiteral("pactl"), arguments);
    return process.waitForFinished(5000) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
}

bool PulseAudioServer::refusesAccess() const
{
    QProcess process;
    process.start(QStringLiteral("pactl"), {QStringLiteral("info")});
    return process.waitForFinished(5000) && process.exitCode() != 0
        && process.readAllStandardError().contains("Access denied");
}

QString PulseAudioServer::pacmd(const QStringList &arguments) const
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), runtimeDirectory());
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDirectory());
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("pacmd"), arguments);
    if (!process.waitForFinished(5000))
        return {};
    return QString::fromLocal8Bit(process.readAll());
}

int PulseAudioServer::sinkInputCount() const
{
    const QString listing =
        pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sink-inputs")});
    return int(listing.split(u'\n', Qt::SkipEmptyParts).size());
}

QStringList PulseAudioServer::sourceOutputs() const
{
    return pactl(
               {QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("source-outputs")})
        .split(u'\n', Qt::SkipEmptyParts);
}

qint64 PulseAudioServer::sourceIndex(const QString &name) const
{
    const QStringList lines =
        pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sources")})
            .split(u'\n', Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        const QStringList fields = line.split(u'\t');
        if (fields.size() > 1 && fields.at(1) == name)
            return fields.at(0).toLongLong();
    }
    return -1;
}

bool PulseAudioServer::loadModule(const QString &module)
{
    const int space = module.indexOf(u' ');
    QStringList arguments {QStringLiteral("load-module"), module.left(space)};
    if (space > 0)
        arguments << module.mid(space + 1);
    if (!pactlSucceeds(arguments))
        return false;
    m_setup.modules << module;
    return true;
}

bool PulseAudioServer::setDefaultSource(const QString &name)
{
    if (!pactlSucceeds({QStringLiteral("set-default-source"), name}))
        return false;
    m_setup.defaultSource = name;
    return true;
}

bool PulseAudioServer::setDefaultSink(const QString &name)
{
    if (!pactlSucceeds({QStringLiteral("set-default-sink"), name}))
        return false;
    m_setup.defaultSink = name;
    return true;
}

qint64 PulseAudioServer::moduleIndex(const QString &module) const
{
    const int space = module.indexOf(u' ');
    const QString name = module.left(space);
    const QString arguments = space > 0 ? module.mid(space + 1) : QString();
    const QStringList lines =
        pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("modules")})
            .split(u'\n', Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        const QStringList fields = line.split(u'\t');
        if (fields.size() > 2 && fields.at(1) == name && fields.at(2).trimmed() == arguments)
            return fields.at(0).toLongLong();
    }
    return -1;
}

bool PulseAudioServer::unloadModule(const QString &module)
{
    const qint64 index = moduleIndex(module);
    if (index < 0 || !pactlSucceeds({QStringLiteral("unload-module"), QString::number(index)}))
        return false;
    m_setup.modules.removeOne(module);
    return true;
}

void PulseAudioServer::freeze()
{
    if (m_server.state() == QProcess::Running)
        ::kill(pid_t(m_server.processId()), SIGSTOP);
}

void PulseAudioServer::thaw()
{
    if (m_server.state() == QProcess::Running)
        ::kill(pid_t(m_server.processId()), SIGCONT);
}

void PulseAudioServer::kill()
{
    if (m_server.state() == QProcess::NotRunning)
        return;
    m_server.kill();
    m_server.waitForFinished(5000);
    m_running = false;
}

bool PulseAudioServer::restart()
{
    kill();
    m_error.clear();
    m_running = start();
    return m_running;
}

QList<qint64> PulseAudioServer::strayDaemons() const
{
    const QByteArray address = qgetenv("PULSE_SERVER");
    QList<qint64> found;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        bool isNumber = false;
        const qint64 pid = entry.toLongLong(&isNumber);
        if (!isNumber || pid == m_server.processId())
            continue;
        QFile command(QStringLiteral("/proc/%1/comm").arg(pid));
        if (!command.open(QIODevice::ReadOnly) || command.readAll().trimmed() != "pulseaudio")
            continue;
        QFile environment(QStringLiteral("/proc/%1/environ").arg(pid));
        if (environment.open(QIODevice::ReadOnly)
            && environment.readAll().split('\0').contains("PULSE_SERVER=" + address))
            found << pid;
    }
    return found;
}

std::unique_ptr<QProcess> PulseAudioServer::play(const QString &sink, const QString &file) const
{
    auto player = std::make_unique<QProcess>();
    player->setProcessChannelMode(QProcess::ForwardedChannels);
    // A null sink renders in blocks as long as its clients allow, two seconds by
    // default, and its monitor delivers nothing in between: a short latency keeps
    // the feed coming as a microphone's would.
    player->start(QStringLiteral("paplay"),
                  {QStringLiteral("--device=") + sink, QStringLiteral("--latency-msec=50"), file});
    player->waitForStarted(5000);
    return player;
}

bool PulseAudioServer::writeTone(const QString &path, double seconds, double frequency,
                                 double amplitude)
{
    return QProcess::execute(QStringLiteral("sox"),
                             {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("48000"),
                              QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-b"),
                              QStringLiteral("16"), path, QStringLiteral("synth"),
                              QString::number(seconds), QStringLiteral("sine"),
                              QString::number(frequency), QStringLiteral("vol"),
                              QString::number(amplitude)})
        == 0;
}

bool PulseAudioServer::writeSilence(const QString &path, double seconds)
{
    return QProcess::execute(QStringLiteral("sox"),
                             {QStringLiteral("-D"), QStringLiteral("-n"), QStringLiteral("-r"),
                              QStringLiteral("48000"), QStringLiteral("-c"), QStringLiteral("1"),
                              QStringLiteral("-b"), QStringLiteral("16"), path,
                              QStringLiteral("trim"), QStringLiteral("0"),
                              QString::number(seconds)})
        == 0;
}

} // namespace quenrow::test
