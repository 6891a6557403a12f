#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace quenrow::test {

// A private PulseAudio server with one null sink, for code that talks to the
// sound server. Points PULSE_SERVER at it for the life of the object.
class PulseAudioServer
{
public:
    PulseAudioServer();
    ~PulseAudioServer();
    PulseAudioServer(const PulseAudioServer &) = delete;
    PulseAudioServer &operator=(const PulseAudioServer &) = delete;

    bool isRunning() const { return m_running; }
    QString errorText() const { return m_error; }
    QString sinkName() const { return QStringLiteral("quenrow_test_sink"); }

    // Output of `pactl list short <what>` against this server.
    QString pactl(const QStringList &arguments) const;
    int sinkInputCount() const;

private:
    QTemporaryDir m_dir;
    QProcess m_server;
    QByteArray m_savedServer;
    bool m_hadServer = false;
    bool m_running = false;
    QString m_error;
};

} // namespace quenrow::test
