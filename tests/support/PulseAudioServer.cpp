/*
 * Runs a sound server of the test's own, PulseAudio or PipeWire as an environment variable
 * selects, and points PULSE_SERVER at its socket so that clients started from this process find
 * it. Construction starts the server at once, with the modules and default devices of the setup
 * record. Later changes to modules and defaults are written back to that record, which is how
 * restart() brings up the same devices again. Tests steer and inspect the server through
 * command-line tools, and the methods hide where the two servers differ.
 */
#include "PulseAudioServer.h"

#include "PrivateSessionBus.h"
#include "SoundServerEvents.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QThread>

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace quenrow::test {

namespace {

// PipeWire has no null source: a null sink whose node has the class of a
// virtual source serves as one (silence, not a monitor). Other lines pass as
// they are.
QString pipeWireModuleLine(const QString &module)
{
    // The name has to match as a whole word, so a module whose name merely begins the same way
    // passes unchanged. For example, "module-null-source source_name=mic description=Microphone"
    // becomes a module-null-sink with sink_name=mic and the sink_properties
    // "media.class=Audio/Source/Virtual device.description=Microphone".
    static const QString nullSource = QStringLiteral("module-null-source");
    if (!module.startsWith(nullSource + u' ') && module != nullSource)
        return module;
    QString name;
    QString description;
    // Arguments are split at spaces, so a description has to be a single word. Arguments other
    // than the two below are dropped.
    const QStringList arguments = module.mid(nullSource.size()).split(u' ', Qt::SkipEmptyParts);
    for (const QString &argument : arguments) {
        if (argument.startsWith(QStringLiteral("source_name=")))
            name = argument.section(u'=', 1);
        else if (argument.startsWith(QStringLiteral("description=")))
            description = argument.section(u'=', 1);
    }
    QString properties = QStringLiteral("media.class=Audio/Source/Virtual");
    if (!description.isEmpty())
        properties += QStringLiteral(" device.description=") + description;
    return QStringLiteral("module-null-sink sink_name=%1 sink_properties=\"%2\"")
        .arg(name, properties);
}

// Picks a device name out of the text of "pactl info": with the kind "Sink", the line "Default
// Sink: speakers" gives "speakers". Without such a line the result is empty.
QString defaultDevice(const QString &info, const QString &kind)
{
    const QRegularExpression line(QStringLiteral("^Default %1: (.*)$").arg(kind),
                                  QRegularExpression::MultilineOption);
    return line.match(info).captured(1).trimmed();
}

} // namespace

// An unset variable reads as an empty string, so PulseAudio is what runs unless the value is
// "pipewire" in some mix of upper and lower case.
bool PulseAudioServer::pipeWireSelected()
{
    return qEnvironmentVariable("QUENROW_TEST_SOUND_SERVER")
               .compare(QStringLiteral("pipewire"), Qt::CaseInsensitive)
        == 0;
}

QString PulseAudioServer::selectedName()
{
    return pipeWireSelected() ? QStringLiteral("PipeWire") : QStringLiteral("PulseAudio");
}

PulseAudioServer::Setup PulseAudioServer::playbackSetup()
{
    return {{QStringLiteral("module-null-sink sink_name=quenrow_test_sink")}, {}, {}};
}

// Both defaults are named because the sink's monitor is a source too, and the server could
// otherwise take it as the default input.
PulseAudioServer::Setup PulseAudioServer::captureSetup()
{
    return {{QStringLiteral("module-null-sink sink_name=speakers"),
             QStringLiteral("module-null-source source_name=mic description=Microphone")},
            QStringLiteral("speakers"),
            QStringLiteral("mic")};
}

// What is played into micfeed comes out of its monitor, and the remapped source passes it on under
// a name of its own, so a recorder sees a microphone and not a monitor. The sink has to come first
// in the list, since the remap names its monitor as master.
QStringList PulseAudioServer::voiceModules()
{
    return {QStringLiteral("module-null-sink sink_name=micfeed"),
            QStringLiteral("module-remap-source source_name=voice master=micfeed.monitor "
                           "source_properties=device.description=Voice")};
}

// The speakers run at 44100 Hz in stereo while writeTone() makes 48000 Hz mono files, so a tone
// played there is resampled on its way to the monitor.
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
    , m_pipeWire(pipeWireSelected())
{
    // qgetenv() gives an empty value both for an unset and for an empty variable. The flag keeps
    // the two apart, so the destructor knows whether to put the value back or remove the variable.
    m_hadServer = qEnvironmentVariableIsSet("PULSE_SERVER");
    m_savedServer = qgetenv("PULSE_SERVER");

    for (QProcess *process : {&m_server, &m_graph, &m_sessionManager}) {
        process->setProcessChannelMode(QProcess::MergedChannels);
        // A test killed on its time limit never runs the destructor: its
        // servers go with it rather than run on with nobody to stop them.
        process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    }
    // This has to precede start(), whose pactl calls inherit the variable. It belongs to the whole
    // process: of two servers alive at once the later one is reached, and they have to be
    // destroyed in reverse order for the first value to come back.
    qputenv("PULSE_SERVER", (QStringLiteral("unix:") + socketPath()).toUtf8());
    m_running = start();
}

PulseAudioServer::~PulseAudioServer()
{
    // The protocol server first, so no client sees the graph go before it.
    stopProcess(m_server, true);
    stopProcess(m_sessionManager, true);
    stopProcess(m_graph, true);
    // The bus outlives the processes that were given its address.
    m_bus.reset();
    if (m_hadServer)
        qputenv("PULSE_SERVER", m_savedServer);
    else
        qunsetenv("PULSE_SERVER");
}

// pipewire-pulse places its socket in a pulse folder below the runtime folder by itself, while
// PulseAudio is told this path in its start-up script. Both the barriers in start-up and
// PULSE_SERVER depend on the result being right for the server in use.
QString PulseAudioServer::socketPath() const
{
    return runtimeDirectory()
        + (m_pipeWire ? QStringLiteral("/pulse/native") : QStringLiteral("/native"));
}

// Environment for the servers and for the PipeWire tools. With the variables that name another
// server removed, PipeWire's programs look for the socket in XDG_RUNTIME_DIR, which is the test's
// own folder. Configuration and state are redirected as well, so the user's settings neither shape
// the test nor are changed by it.
QProcessEnvironment PulseAudioServer::serverEnvironment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), runtimeDirectory());
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDirectory());
    environment.remove(QStringLiteral("PULSE_SERVER"));
    environment.remove(QStringLiteral("PIPEWIRE_REMOTE"));
    environment.remove(QStringLiteral("PIPEWIRE_RUNTIME_DIR"));
    if (m_pipeWire) {
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"),
                           m_dir.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_STATE_HOME"),
                           m_dir.filePath(QStringLiteral("state")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), m_dir.filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                           m_bus ? m_bus->address() : QString());
    } else {
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), runtimeDirectory());
        environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    }
    return environment;
}

// Without gently the process has no chance to clean up, like one that crashed, and may leave its
// socket and pid files behind. With it, SIGKILL follows when SIGTERM has not ended the process
// within five seconds.
void PulseAudioServer::stopProcess(QProcess &process, bool gently)
{
    if (process.state() == QProcess::NotRunning)
        return;
    // A frozen daemon would never see the polite signal.
    ::kill(pid_t(process.processId()), SIGCONT);
    if (gently) {
        process.terminate();
        if (process.waitForFinished(5000))
            return;
    }
    process.kill();
    process.waitForFinished(5000);
}

bool PulseAudioServer::writePipeWireConfiguration()
{
    // pipewire-pulse's own configuration without its dummy output, which it adds
    // whenever there is none: a test of a server without outputs would find one.
    // Its drop-in files cannot take a command out, so the whole file is ours.
    QFile system(QStringLiteral("/usr/share/pipewire/pipewire-pulse.conf"));
    if (!system.open(QIODevice::ReadOnly)) {
        m_error = QStringLiteral("cannot read ") + system.fileName();
        return false;
    }
    QByteArray pulse;
    // The command is turned into a comment, which relies on its entry standing on one line. The
    // rest of the file is copied as it is.
    for (const QByteArray &line : system.readAll().split('\n'))
        pulse += (line.contains("module-always-sink") ? "#" + line : line) + '\n';
    const QString config = m_dir.filePath(QStringLiteral("config"));
    // serverEnvironment() makes this folder XDG_CONFIG_HOME, where both programs look before they
    // turn to the system's folders.
    const QList<std::pair<QString, QByteArray>> files {
        {QStringLiteral("/pipewire/pipewire-pulse.conf"), pulse},
        // wireplumber would put a stream back where an earlier test row moved
        // one of the same name.
        {QStringLiteral("/wireplumber/main.lua.d/41-quenrow-test.lua"),
         "stream_defaults.properties[\"restore-target\"] = false\n"},
    };
    for (const auto &[name, text] : files) {
        const QString path = config + name;
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
            || file.write(text) != text.size()) {
            m_error = QStringLiteral("cannot write ") + path;
            return false;
        }
    }
    return true;
}

bool PulseAudioServer::loadPipeWireModule(const QString &module) const
{
    // No module-sine-source either: a test-tone node of PipeWire's own (a
    // 440 Hz sine whatever the line asks), kept after pw-cli leaves. It cannot
    // be unloaded as a module.
    static const QString sine = QStringLiteral("module-sine-source");
    if (module.startsWith(sine)) {
        // The name runs up to the next space: "module-sine-source source_name=tone" creates a node
        // called tone. The same name is then looked for among the sources, so the node name and
        // the source name have to stay equal.
        static const QRegularExpression named(QStringLiteral("source_name=(\\S+)"));
        const QString name = named.match(module).captured(1);
        const QString properties =
            QStringLiteral("{ factory.name=audiotestsrc "
                           "library.name=audiotestsrc/libspa-audiotestsrc node.name=%1 "
                           "node.description=%1 media.class=Audio/Source object.linger=true }")
                .arg(name);
        if (!pipeWireCli({QStringLiteral("create-node"), QStringLiteral("adapter"), properties}))
            return false;
        // Created on the server's time: listed once pipewire-pulse has seen it.
        return SoundServerEvents(socketPath(), 5000)
            .waitUntil([&] { return sourceIndex(name) >= 0; }, 10000);
    }
    const QString line = pipeWireModuleLine(module);
    // pactl takes the module's name and its arguments separately: "module-null-sink
    // sink_name=speakers" is cut at the first space. Without a space indexOf() gives -1, and
    // left(-1) is the whole line.
    const int space = line.indexOf(u' ');
    QStringList arguments {QStringLiteral("load-module"), line.left(space)};
    if (space > 0)
        arguments << line.mid(space + 1);
    return pactlSucceeds(arguments);
}

bool PulseAudioServer::waitForDefaults(int milliseconds) const
{
    return SoundServerEvents(socketPath(), milliseconds)
        .waitUntil(
            [this] {
                // Empty text means that the call failed, which never counts as settled. A default
                // that the setup leaves empty is not compared, so for playbackSetup() an answer
                // from the server is enough.
                const QString info = pactl({QStringLiteral("info")});
                return !info.isEmpty()
                    && (m_setup.defaultSink.isEmpty()
                        || defaultDevice(info, QStringLiteral("Sink")) == m_setup.defaultSink)
                    && (m_setup.defaultSource.isEmpty()
                        || defaultDevice(info, QStringLiteral("Source")) == m_setup.defaultSource);
            },
            milliseconds);
}

// Starts the graph first, then the session manager and the protocol server that connect to it, and
// loads modules once all three are up. Each barrier waits for a sign that the program works, since
// a started process may not be listening yet.
bool PulseAudioServer::startPipeWire()
{
    if (m_setup.refusesClients) {
        m_error = QStringLiteral("a server that refuses clients is PulseAudio only");
        return false;
    }
    // kill() leaves the bus running, so a restart goes on with the same one.
    if (!m_bus) {
        m_bus = std::make_unique<PrivateSessionBus>();
        if (!m_bus->start()) {
            m_error = QStringLiteral("the private session bus did not start");
            return false;
        }
        if (!writePipeWireConfiguration())
            return false;
    }
    // What a killed server left behind; the files are the barriers below.
    for (const char *stale : {"pipewire-0", "pipewire-0.lock", "pulse/native", "pulse/pid"})
        QFile::remove(m_dir.filePath(QString::fromLatin1(stale)));

    const QProcessEnvironment environment = serverEnvironment();
    for (QProcess *process : {&m_server, &m_graph, &m_sessionManager})
        process->setProcessEnvironment(environment);
    // The short wait lets a process that is just ending be seen as ended, with its last output.
    // The message then reads like "pipewire did not come up (ended, exit 1): " followed by that
    // output, and the false result can be returned directly.
    const auto failed = [this](const QString &what, QProcess &process) {
        process.waitForFinished(100);
        m_error = what
            + QStringLiteral(" (%1, exit %2): ")
                  .arg(process.state() == QProcess::NotRunning ? "ended" : "running")
                  .arg(process.exitCode())
            + QString::fromLocal8Bit(process.readAll());
        return false;
    };

    m_graph.start(QStringLiteral("pipewire"), {});
    if (!m_graph.waitForStarted(5000))
        return failed(QStringLiteral("pipewire did not start"), m_graph);
    // One deadline is shared by the barriers that follow: if pipewire takes 5 of the 20 seconds,
    // about 15 are left for the others.
    const QDeadlineTimer deadline(20000);
    if (!waitForFile(m_dir.filePath(QStringLiteral("pipewire-0")), int(deadline.remainingTime())))
        return failed(QStringLiteral("pipewire did not come up"), m_graph);
    // Watched from before wireplumber starts: the dump goes on with every change.
    QProcess graphChanges;
    // pw-dump needs the same environment to find this graph and not the one of the desktop.
    graphChanges.setProcessEnvironment(environment);
    graphChanges.start(QStringLiteral("pw-dump"), {QStringLiteral("--monitor")});
    m_sessionManager.start(QStringLiteral("wireplumber"), {});
    m_server.start(QStringLiteral("pipewire-pulse"), {});
    if (!graphChanges.waitForStarted(5000) || !m_sessionManager.waitForStarted(5000)
        || !m_server.waitForStarted(5000))
        return failed(QStringLiteral("wireplumber or pipewire-pulse did not start"), m_server);
    // A subscription needs a server that answers, which the start of the process alone does not
    // show.
    if (!SoundServerEvents(socketPath(), int(deadline.remainingTime())).isSubscribed())
        return failed(QStringLiteral("pipewire-pulse did not come up"), m_server);
    // Until wireplumber is connected, no stream is linked and no default device
    // is chosen.
    QByteArray dumped;
    // The output is collected and searched as a whole, because a read can end in the middle of the
    // text looked for. If pw-dump ends, nothing more can arrive, so that counts as a failure too.
    while (!dumped.contains("\"application.name\": \"WirePlumber\"")) {
        if (deadline.hasExpired() || graphChanges.state() != QProcess::Running)
            return failed(QStringLiteral("wireplumber did not come up"), m_sessionManager);
        graphChanges.waitForReadyRead(int(deadline.remainingTime()));
        dumped += graphChanges.readAllStandardOutput();
    }
    graphChanges.kill();
    graphChanges.waitForFinished(2000);
    // The order of the list matters: a module may name a device of an earlier one, as the remapped
    // voice source does.
    for (const QString &module : std::as_const(m_setup.modules)) {
        if (!loadPipeWireModule(module)) {
            m_error = QStringLiteral("pipewire-pulse did not load ") + module;
            return false;
        }
    }
    // The results of these two calls are not looked at, since waitForDefaults() below decides
    // whether the defaults were taken.
    if (!m_setup.defaultSink.isEmpty())
        pactlSucceeds({QStringLiteral("set-default-sink"), m_setup.defaultSink});
    if (!m_setup.defaultSource.isEmpty())
        pactlSucceeds({QStringLiteral("set-default-source"), m_setup.defaultSource});
    // wireplumber settles the defaults a moment after pipewire-pulse takes them.
    if (!waitForDefaults(int(qMax<qint64>(deadline.remainingTime(), 1000)))) {
        m_error = QStringLiteral("the default devices were not taken: ")
            + pactl({QStringLiteral("info")});
        return false;
    }
    return true;
}

bool PulseAudioServer::start()
{
    if (m_pipeWire)
        return startPipeWire();
    m_server.setProcessEnvironment(serverEnvironment());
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
    // The first of these modules is what pacmd talks to. The second opens the socket that
    // PULSE_SERVER names.
    script << QStringLiteral("load-module module-cli-protocol-unix")
           << QStringLiteral("load-module module-native-protocol-unix ") + access
            + QStringLiteral(" socket=") + socketPath();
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
    // -n leaves out the default script, so the devices come from ours alone. The daemon stays in
    // the foreground because m_server has to be the daemon itself for its state and process id to
    // mean anything, and it must not leave when idle or when a client asks it to.
    QStringList arguments {QStringLiteral("-n"),
                           QStringLiteral("--daemonize=no"),
                           QStringLiteral("--system=false"),
                           QStringLiteral("--exit-idle-time=-1"),
                           QStringLiteral("--disallow-exit"),
                           QStringLiteral("-F"),
                           scriptPath};
    if (m_setup.refusesClients) {
        // The same number is given to setpriv below. The folder changes hands because the daemon,
        // running as that user, has to create its socket and pid file there.
        constexpr uid_t nobody = 65534;
        if (::geteuid() != 0
            || ::chown(QFile::encodeName(runtimeDirectory()), nobody, nobody) != 0) {
            m_error = QStringLiteral("a server of another user needs root");
            return false;
        }
        // setpriv switches the user and then becomes pulseaudio through exec, so the process id in
        // m_server is still the daemon's.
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
    // The socket file can exist before the daemon answers, so a client call has to confirm it. For
    // a refusing server the refusal is the proof that it is up. The loop also ends as soon as the
    // daemon does, without using up the ten seconds.
    while (!deadline.hasExpired() && m_server.state() == QProcess::Running) {
        if (QFileInfo::exists(socketPath())
            && (m_setup.refusesClients ? refusesAccess() : pactlSucceeds({QStringLiteral("info")})))
            return true;
        QThread::msleep(50);
    }
    m_server.waitForFinished(100);
    m_error =
        QStringLiteral("pulseaudio did not come up: ") + QString::fromLocal8Bit(m_server.readAll());
    return false;
}

// Runs in this process's own environment, so PULSE_SERVER leads it to the test's server. A failed
// call and one that prints nothing both give an empty string; pactlSucceeds() tells them apart. A
// call stuck on a frozen server is given up after five seconds, and QProcess kills the tool as it
// is destroyed.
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

// A non-zero exit alone is not enough: pactl also fails while the daemon is not listening yet. The
// error text separates a real refusal from that.
bool PulseAudioServer::refusesAccess() const
{
    QProcess process;
    process.start(QStringLiteral("pactl"), {QStringLiteral("info")});
    return process.waitForFinished(5000) && process.exitCode() != 0
        && process.readAllStandardError().contains("Access denied");
}

// pacmd does not go by PULSE_SERVER but finds the daemon through the pid file in the runtime
// folder, so the folders are set to the test's own. Both channels are merged because callers read
// errors from the text as well.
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

bool PulseAudioServer::killSourceOutput(qint64 index) const
{
    if (!m_pipeWire) {
        const QString answer =
            pacmd({QStringLiteral("kill-source-output"), QString::number(index)});
        return !answer.contains(QStringLiteral("Failed"));
    }
    // pipewire-pulse numbers a stream by its node's object.serial.
    const qint64 node = pipeWireNode({}, index);
    return node >= 0 && pipeWireCli({QStringLiteral("destroy"), QString::number(node)});
}

// The source stays listed but delivers no more data, so a recorder attached to it sees a device
// that has gone quiet without being removed. PulseAudio does this by suspending the source,
// PipeWire by a command to its node.
bool PulseAudioServer::stallSource(const QString &name) const
{
    if (!m_pipeWire)
        return pactlSucceeds({QStringLiteral("suspend-source"), name, QStringLiteral("1")});
    const qint64 node = pipeWireNode(name);
    return node >= 0
        && pipeWireCli({QStringLiteral("send-command"), QString::number(node),
                        QStringLiteral("Pause"), QStringLiteral("{}")});
}

// Nothing about the stall is stored, so the node is looked up by name once more.
bool PulseAudioServer::resumeSource(const QString &name) const
{
    if (!m_pipeWire)
        return pactlSucceeds({QStringLiteral("suspend-source"), name, QStringLiteral("0")});
    const qint64 node = pipeWireNode(name);
    return node >= 0
        && pipeWireCli({QStringLiteral("send-command"), QString::number(node),
                        QStringLiteral("Start"), QStringLiteral("{}")});
}

// Finds a node's id by serial when one of 0 or more is given, and the name is then ignored;
// otherwise by name. If the dump fails, its empty text parses to an empty array and the result is
// -1, the same as for a node that is not there.
qint64 PulseAudioServer::pipeWireNode(const QString &name, qint64 serial) const
{
    const QJsonArray objects =
        QJsonDocument::fromJson(pipeWireTool(QStringLiteral("pw-dump"), {}).toUtf8()).array();
    for (const QJsonValue &value : objects) {
        const QJsonObject object = value.toObject();
        const QJsonObject properties = object.value(QStringLiteral("info"))
                                           .toObject()
                                           .value(QStringLiteral("props"))
                                           .toObject();
        if (!object.value(QStringLiteral("type")).toString().endsWith(QStringLiteral(":Node")))
            continue;
        // An object without a serial reads as -1, which cannot equal a serial of 0 or more.
        if (serial >= 0 ? properties.value(QStringLiteral("object.serial")).toInteger(-1) == serial
                        : properties.value(QStringLiteral("node.name")).toString() == name)
            return object.value(QStringLiteral("id")).toInteger(-1);
    }
    return -1;
}

// PULSE_SERVER means nothing to pw-cli. It finds the graph through the runtime folder in the
// servers' environment.
bool PulseAudioServer::pipeWireCli(const QStringList &arguments) const
{
    QProcess process;
    process.setProcessEnvironment(serverEnvironment());
    process.start(QStringLiteral("pw-cli"), arguments);
    return process.waitForFinished(5000) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
}

// No device is named, so the server itself chooses the source, and where the recorder lands shows
// what the default is in practice. The caller owns the process, and destroying it ends the
// recording.
std::unique_ptr<QProcess> PulseAudioServer::startDefaultProbe() const
{
    auto probe = std::make_unique<QProcess>();
    probe->start(QStringLiteral("parecord"),
                 {QStringLiteral("--client-name=quenrow-probe"), QStringLiteral("--raw"),
                  QStringLiteral("--latency-msec=50"), QStringLiteral("/dev/null")});
    probe->waitForStarted(5000);
    return probe;
}

bool PulseAudioServer::waitForProbeOn(const QString &source) const
{
    // Matches the source's number in one stream's block of the long listing, where "Source: 3"
    // means that the stream records from the source with index 3.
    static const QRegularExpression sourceLine(QStringLiteral("\\n\\s*Source: (\\d+)\\n"));
    return SoundServerEvents(socketPath(), 5000)
        .waitUntil(
            [&] {
                const qint64 index = sourceIndex(source);
                // The client name given in startDefaultProbe() picks out the probe, so the two
                // strings have to agree. Exactly one match is required: while an earlier probe is
                // still listed, the wait goes on.
                const QStringList outputs =
                    clientSourceOutputDetails().filter(QStringLiteral("\"quenrow-probe\""));
                return index >= 0 && outputs.size() == 1
                    && sourceLine.match(outputs.first()).captured(1).toLongLong() == index;
            },
            10000);
}

QString PulseAudioServer::pipeWireTool(const QString &program, const QStringList &arguments) const
{
    QProcess process;
    process.setProcessEnvironment(serverEnvironment());
    process.start(program, arguments);
    if (!process.waitForFinished(5000) || process.exitCode() != 0)
        return {};
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

// The short listing has one line per playing stream. A failed call yields no lines and so counts
// as 0 too.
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

// The third tab-separated field is the client. Streams that a module opened for itself, such as
// the remapped source's on its master, have "-" there and are left out.
QStringList PulseAudioServer::clientSourceOutputs() const
{
    QStringList found;
    for (const QString &line : sourceOutputs())
        if (line.section(u'\t', 2, 2) != u"-")
            found << line;
    return found;
}

// Splits the long listing into one block per stream. The heading's text is removed by the split,
// so each block begins with the stream's index. A stream without a client has no number in its
// "Client:" line, and the filter drops it.
QStringList PulseAudioServer::clientSourceOutputDetails() const
{
    static const QRegularExpression client(QStringLiteral("\\n\\s*Client: \\d+\\n"));
    return pactl({QStringLiteral("list"), QStringLiteral("source-outputs")})
        .split(QStringLiteral("Source Output #"), Qt::SkipEmptyParts)
        .filter(client);
}

// The short listing starts with index and name, so "2", tab, "mic" gives 2 for mic. The name has
// to match in full, and -1 means that the source is not listed at the moment or the call failed.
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
    if (m_pipeWire) {
        if (!loadPipeWireModule(module))
            return false;
        // The line is recorded as the caller gave it, not in its PipeWire form, because a restart
        // translates it again and unloadModule() looks for the same text. It is recorded after
        // success, so a bad line cannot spoil a later restart.
        m_setup.modules << module;
        return true;
    }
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
    // The record has to change before the wait, since waitForDefaults() compares the server with
    // it. On PipeWire the recorded default sink has to hold as well for the wait to succeed.
    m_setup.defaultSource = name;
    return !m_pipeWire || waitForDefaults(10000);
}

bool PulseAudioServer::setDefaultSink(const QString &name)
{
    if (!pactlSucceeds({QStringLiteral("set-default-sink"), name}))
        return false;
    m_setup.defaultSink = name;
    return !m_pipeWire || waitForDefaults(10000);
}

// On PipeWire the server lists the translated line, so the same translation is applied before
// comparing. Name and arguments have to match to the letter, with the arguments in the order used
// for loading. Of two equal modules the first one listed is found.
qint64 PulseAudioServer::moduleIndex(const QString &givenModule) const
{
    const QString module = m_pipeWire ? pipeWireModuleLine(givenModule) : givenModule;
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
    // A sine source on PipeWire is a node and not a module, so the lookup finds nothing and the
    // result is false.
    const qint64 index = moduleIndex(module);
    if (index < 0 || !pactlSucceeds({QStringLiteral("unload-module"), QString::number(index)}))
        return false;
    // One entry is removed, so a module loaded twice remains in the record once, as it does on the
    // server.
    m_setup.modules.removeOne(module);
    return true;
}

// A stopped process keeps its socket and connections but answers nothing, so clients see a server
// that hangs and not one that is gone. On PipeWire this stops pipewire-pulse alone, while the
// graph runs on. QProcess still reports a stopped child as running, which is why thaw() can make
// the same check.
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

// Ends the servers the way a crash would. The setup record, the folder and PULSE_SERVER stay as
// they are, so restart() comes up at the same address and waiting clients can connect again.
void PulseAudioServer::kill()
{
    stopProcess(m_server, false);
    stopProcess(m_sessionManager, false);
    stopProcess(m_graph, false);
    m_running = false;
}

bool PulseAudioServer::restart()
{
    kill();
    m_error.clear();
    m_running = start();
    return m_running;
}

// Finds pulseaudio processes other than ours whose environment points at this server, such as one
// that a client library spawned when it could not connect. The daemon started here is left out by
// its process id.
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
        // The kernel ends the name with a newline, hence the trimming. Processes that have gone
        // since the listing, or whose files may not be read, are passed over.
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
    // The player's own messages appear in the test's output, which helps when a file or sink is
    // missing.
    player->setProcessChannelMode(QProcess::ForwardedChannels);
    // A null sink renders in blocks as long as its clients allow, two seconds by
    // default, and its monitor delivers nothing in between: a short latency keeps
    // the feed coming as a microphone's would.
    player->start(QStringLiteral("paplay"),
                  {QStringLiteral("--device=") + sink, QStringLiteral("--latency-msec=50"), file});
    player->waitForStarted(5000);
    return player;
}

// Writes 16-bit mono at 48000 Hz, so two seconds are 96000 samples or 192000 bytes of sound. The
// amplitude scales a full-scale sine: 0.5 gives peaks at half of the range. The call blocks until
// sox is done, and a sox that cannot be started gives false as well.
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

// Dithering is turned off with -D, because it would add faint noise and the samples would no
// longer be exactly zero. The empty input has no end of its own, so trim sets the length.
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
