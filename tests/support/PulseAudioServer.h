#pragma once

#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace quenrow::test {

// A private PulseAudio server on a socket of its own, for code that talks to the
// sound server. Points PULSE_SERVER at it for the life of the object. The test
// chooses the modules it starts with; the daemon loads them, and sets its default
// devices, from its start-up script before it serves a client. It can be killed
// and started again on the same socket with the same modules and defaults.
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

    PulseAudioServer();
    explicit PulseAudioServer(Setup setup);
    ~PulseAudioServer();
    PulseAudioServer(const PulseAudioServer &) = delete;
    PulseAudioServer &operator=(const PulseAudioServer &) = delete;

    bool isRunning() const { return m_running; }
    // The daemon's own words when it did not come up.
    QString errorText() const { return m_error; }
    QString sinkName() const { return QStringLiteral("quenrow_test_sink"); }
    qint64 processId() const { return m_server.processId(); }

    // Standard output of pactl against this server; empty when it fails.
    QString pactl(const QStringList &arguments) const;
    bool pactlSucceeds(const QStringList &arguments) const;
    // Whether pactl is turned away with "Access denied".
    bool refusesAccess() const;
    // pacmd (the command-line protocol, which can kill a stream) against this server.
    QString pacmd(const QStringList &arguments) const;
    int sinkInputCount() const;
    // Lines of `pactl list short source-outputs`.
    QStringList sourceOutputs() const;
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
    QString runtimeDirectory() const { return m_dir.path(); }

    QTemporaryDir m_dir;
    Setup m_setup;
    QProcess m_server;
    QByteArray m_savedServer;
    bool m_hadServer = false;
    bool m_running = false;
    QString m_error;
};

} // namespace quenrow::test
