#pragma once

#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace quenrow::test {

class PrivateSessionBus;

// A private PulseAudio server on a socket of its own, for code that talks to the
// sound server. Points PULSE_SERVER at it for the life of the object. The test
// chooses the modules it starts with; the daemon loads them, and sets its default
// devices, from its start-up script before it serves a client. It can be killed
// and started again on the same socket with the same modules and defaults.
//
// With QUENROW_TEST_SOUND_SERVER=pipewire it is PipeWire's PulseAudio server
// instead: pipewire, wireplumber and pipewire-pulse under a private session bus
// and runtime directory, each stopped by its pid. The modules are loaded through
// pactl once pipewire-pulse serves, and the call returns only when the default
// devices asked for are in effect. Differences a test sees:
// - PipeWire has no module-null-source: a null sink with the class of a virtual
//   source stands in, under the same module line. No module-sine-source: a
//   test-tone node stands in, which cannot be unloaded.
// - PipeWire has no pacmd: killSourceOutput() destroys the stream's node with
//   `pw-cli destroy`, which a client sees as "Entity killed", as with pacmd.
// - freeze() stops pipewire-pulse only; pipewire runs on.
// - A refusing server (Setup::refusesClients) exists only as PulseAudio.
// - wireplumber restores no stream's earlier target, so test rows stay apart.
class PulseAudioServer
{
public:
    struct Setup
    {
        // Module lines as `pactl load-module` takes them, loaded in this order.
        QStringList modules;
        QString defaultSink;
        QString defaultSource;
        // The daemon runs as the user "nobody" and lets in no anonymous client:
        // every client of ours is refused with "Access denied". Needs root.
        bool refusesClients = false;

        bool operator==(const Setup &) const = default;
    };

    // One null sink, for playback tests.
    static Setup playbackSetup();
    // A null sink "speakers" (whose monitor must never count as a microphone) and
    // a null source "mic", the default source.
    static Setup captureSetup();
    // A sink "micfeed" remapped into the source "voice": a microphone whose sound
    // the test plays (`play("micfeed", tone)`).
    static QStringList voiceModules();
    // What the computer plays: a null sink "speakers" (44.1 kHz stereo, so the
    // server converts for a 48 kHz mono recording) as the default output, and
    // the "voice" microphone of voiceModules() as the default source.
    static Setup systemAudioSetup();

    // Whether the tests run against PipeWire (see above) rather than PulseAudio.
    static bool pipeWireSelected();
    // "PulseAudio" or "PipeWire", for messages.
    static QString selectedName();

    PulseAudioServer();
    explicit PulseAudioServer(Setup setup);
    ~PulseAudioServer();
    PulseAudioServer(const PulseAudioServer &) = delete;
    PulseAudioServer &operator=(const PulseAudioServer &) = delete;

    bool isRunning() const { return m_running; }
    // The daemon's own words when it did not come up.
    QString errorText() const { return m_error; }
    QString sinkName() const { return QStringLiteral("quenrow_test_sink"); }
    // The process that serves the PulseAudio protocol.
    qint64 processId() const { return m_server.processId(); }
    bool isPipeWire() const { return m_pipeWire; }

    // Standard output of pactl against this server; empty when it fails.
    QString pactl(const QStringList &arguments) const;
    bool pactlSucceeds(const QStringList &arguments) const;
    // Whether pactl is turned away with "Access denied".
    bool refusesAccess() const;
    // pacmd (the command-line protocol) against this server; PulseAudio only.
    QString pacmd(const QStringList &arguments) const;
    // Kills a recording stream by its index in `pactl list source-outputs`, as a
    // mixer does: pacmd on PulseAudio, `pw-cli destroy` of its node on PipeWire.
    bool killSourceOutput(qint64 index) const;
    // Makes a source in use stop delivering, and deliver again, without moving
    // its streams: suspend-source on PulseAudio, whose streams hear of it.
    // PipeWire's PulseAudio server ignores a suspension while streams record,
    // so there the source's node is paused (`pw-cli send-command`), which its
    // streams do not hear of; a new stream starts a paused node again.
    bool stallSource(const QString &name) const;
    bool resumeSource(const QString &name) const;
    // A recording stream of the test's own on the default source (parecord),
    // which follows the default as any unpinned stream does. PipeWire's session
    // manager moves streams onto a new default a moment after the server has
    // answered: once the probe is on the new source, it has moved the others.
    std::unique_ptr<QProcess> startDefaultProbe() const;
    // Whether the probe records `source`, waiting for it at most 10 s.
    bool waitForProbeOn(const QString &source) const;
    // Standard output of a PipeWire tool (pw-cli, pw-dump) against this server.
    QString pipeWireTool(const QString &program, const QStringList &arguments) const;
    int sinkInputCount() const;
    // Lines of `pactl list short source-outputs`.
    QStringList sourceOutputs() const;
    // Those of them that a client made (a remapped source's own stream has no
    // client), on either server: PipeWire names no "protocol-native" driver.
    QStringList clientSourceOutputs() const;
    // The same streams as `pactl list source-outputs` describes each.
    QStringList clientSourceOutputDetails() const;
    // The index of a source as `pactl list short sources` shows it; -1 if absent.
    qint64 sourceIndex(const QString &name) const;

    // Loads a module now, and again after every restart.
    bool loadModule(const QString &module);
    // Makes a source the default now, and again after every restart.
    bool setDefaultSource(const QString &name);
    // Makes a sink the default now, and again after every restart.
    bool setDefaultSink(const QString &name);
    // The index of a loaded module, found by its whole line as loadModule() took
    // it; -1 if it is not loaded.
    qint64 moduleIndex(const QString &module) const;
    // Unloads that one module by its index, and leaves it out of restarts.
    bool unloadModule(const QString &module);
    // Stops and continues the daemon (SIGSTOP, SIGCONT): a server that answers late.
    void freeze();
    void thaw();

    // Kills the daemon with SIGKILL and reaps it; its socket file stays behind.
    void kill();
    // Starts the daemon again on the same socket, with every module and default
    // device so far; answers whether it serves clients again.
    bool restart();
    // Sound servers other than ours that carry this server's address in their
    // environment: ones that a client of it started on its own.
    QList<qint64> strayDaemons() const;

    // Plays a sound file into a sink (paplay); the process ends with the file.
    std::unique_ptr<QProcess> play(const QString &sink, const QString &file) const;
    // Writes a mono 48 kHz 16-bit sine tone with sox.
    static bool writeTone(const QString &path, double seconds, double frequency, double amplitude);
    // Writes mono 48 kHz 16-bit digital silence (every sample zero, no dither).
    static bool writeSilence(const QString &path, double seconds);

private:
    bool start();
    bool startPipeWire();
    bool writePipeWireConfiguration();
    bool loadPipeWireModule(const QString &module) const;
    // The PipeWire node of that name or that object.serial; -1 if absent.
    qint64 pipeWireNode(const QString &name, qint64 serial = -1) const;
    bool pipeWireCli(const QStringList &arguments) const;
    bool waitForDefaults(int milliseconds) const;
    void stopProcess(QProcess &process, bool gently);
    QString runtimeDirectory() const { return m_dir.path(); }
    QString socketPath() const;
    QProcessEnvironment serverEnvironment() const;

    QTemporaryDir m_dir;
    Setup m_setup;
    bool m_pipeWire = false;
    std::unique_ptr<PrivateSessionBus> m_bus;
    // PipeWire only: the graph daemon and its session manager. m_server is the
    // daemon that serves the PulseAudio protocol (pulseaudio or pipewire-pulse).
    QProcess m_graph;
    QProcess m_sessionManager;
    QProcess m_server;
    QByteArray m_savedServer;
    bool m_hadServer = false;
    bool m_running = false;
    QString m_error;
};

} // namespace quenrow::test
