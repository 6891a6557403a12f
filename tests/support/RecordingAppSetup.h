#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <optional>

class QProcess;

namespace quenrow::test {

class AppProcess;
class PulseAudioServer;

// A set-up machine on which the real app records: a tone playing on the test
// sound server's speakers, so the system track takes in sound, and the tiny
// speech model installed under the real model's name, as a finished install
// leaves it. Made inside an IsolatedHome, beside the sound server it plays on.
class RecordingAppSetup
{
public:
    explicit RecordingAppSetup(PulseAudioServer &sound);
    ~RecordingAppSetup();
    RecordingAppSetup(const RecordingAppSetup &) = delete;
    RecordingAppSetup &operator=(const RecordingAppSetup &) = delete;

    // Empty when the machine is ready, else what is missing.
    QString failure() const { return m_failure; }

    // Starts a recording in the running app through a second launch with
    // "quenrow://record-now" and waits until its record is saved and both tracks
    // hold at least `bytes`. The meeting's folder; empty when that did not happen.
    static QString startRecording(AppProcess &app, qint64 bytes);

    // The folders of the meetings recorded so far.
    static QStringList meetingFolders();
    static qint64 fileSize(const QString &path);
    // A closed track: a 44-byte header whose size fields match the file.
    static bool isClosedTrack(const QString &path);
    // The samples soxi reads in a track; none when soxi is not installed.
    static std::optional<qint64> soxiSamples(const QString &path);

private:
    QTemporaryDir m_sounds;
    std::unique_ptr<QProcess> m_player;
    QString m_failure;
};

} // namespace quenrow::test
