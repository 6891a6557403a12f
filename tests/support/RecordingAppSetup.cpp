/*
 * Builds the surroundings the app needs to record, then reads back what it left on disk. The
 * constructor works step by step, stops at the first step that fails and keeps the reason in
 * m_failure, so failure() is to be read before startRecording(). The static functions keep no
 * state: they look at the recordings folder afresh on each call, which lets startRecording() poll
 * them until the app has caught up.
 */
#include "RecordingAppSetup.h"

#include "AppProcess.h"
#include "MeetingRecords.h"
#include "PulseAudioServer.h"
#include "TestPaths.h"
#include "TrackFiles.h"
#include "platform/paths/DataFolders.h"
#include "platform/speech/ModelManifest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QtEndian>

namespace quenrow::test {

namespace {

bool installTinySpeechModel()
{
    const QString folder = DataFolders::installedModelDirectory();
    const QString model = folder + u'/' + ModelManifest::speechModel().fileName;
    // QFile::copy() does not overwrite, so a model already in that folder makes the install fail.
    if (!QDir().mkpath(folder)
        || !QFile::copy(fixturesDir() + QStringLiteral("/speech/tiny-parakeet.nemo"), model))
        return false;
    // Written after the copy, so a failed copy leaves no marker behind.
    TrackFiles::writeBytes(DataFolders::modelInstallMarkerFile(), "{}");
    return true;
}

} // namespace

RecordingAppSetup::RecordingAppSetup(PulseAudioServer &sound)
{
    if (!sound.isRunning()) {
        m_failure = QStringLiteral("no test sound server: ") + sound.errorText();
        return;
    }
    const QString tone = m_sounds.filePath(QStringLiteral("tone.wav"));
    if (!PulseAudioServer::writeTone(tone, 60, 440, 0.5)) {
        m_failure = QStringLiteral("cannot write the tone");
        return;
    }
    // The server must have a sink of this name, as systemAudioSetup() gives it. The tone lasts 60
    // s, so a recording made later than that takes in silence.
    m_player = sound.play(QStringLiteral("speakers"), tone);
    if (!installTinySpeechModel())
        m_failure = QStringLiteral("cannot install the tiny speech model");
}

RecordingAppSetup::~RecordingAppSetup()
{
    // There is no player when the constructor gave up early. Waiting after the kill reaps the
    // process before m_sounds deletes the file it plays.
    if (m_player) {
        m_player->kill();
        m_player->waitForFinished();
    }
}

QString RecordingAppSetup::startRecording(AppProcess &app, qint64 bytes)
{
    QProcess second;
    // The second launch gets the environment of the running app, so both work with the same home
    // and sound server.
    second.setProcessEnvironment(app.process().processEnvironment());
    second.start(appBinary(), {QStringLiteral("quenrow://record-now")});
    if (!second.waitForFinished(20000) || second.exitStatus() != QProcess::NormalExit
        || second.exitCode() != 0)
        return {};
    // The record is saved just after capture starts.
    if (!QTest::qWaitFor(
            [] {
                // Exactly one folder is expected: with an earlier meeting in the same home this
                // wait runs out and the answer is empty.
                return meetingFolders().size() == 1 && meetingRecordIn(meetingFolders().first());
            },
            20000))
        return {};
    const QString folder = meetingFolders().first();
    const QString mic = folder + QStringLiteral("/mic.wav");
    const QString system = folder + QStringLiteral("/system.wav");
    // Sizes are those of the whole file, header included. This wait has its own 20 s, apart from
    // the two before it.
    if (!QTest::qWaitFor([&] { return fileSize(mic) >= bytes && fileSize(system) >= bytes; },
                         20000)) {
        qWarning("The tracks stayed short: mic %lld, system %lld bytes", fileSize(mic),
                 fileSize(system));
        return {};
    }
    return folder;
}

QStringList RecordingAppSetup::meetingFolders()
{
    const QDir root(DataFolders::recordingsRoot());
    QStringList folders;
    for (const QString &name : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        folders << root.filePath(name);
    return folders;
}

qint64 RecordingAppSetup::fileSize(const QString &path)
{
    // A missing file counts as 0 bytes, so a track not yet created is simply still too short.
    return QFileInfo(path).size();
}

bool RecordingAppSetup::isClosedTrack(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray header = file.read(44);
    // The data chunk must start right at byte 36; a file with another chunk before it does not
    // pass.
    if (header.size() != 44 || !header.startsWith("RIFF") || header.mid(8, 4) != "WAVE"
        || header.mid(36, 4) != "data")
        return false;
    // For a file of 32044 bytes the field at 4 must hold 32036 and the field at 40 must hold
    // 32000, both little-endian.
    return qFromLittleEndian<quint32>(header.constData() + 4) == file.size() - 8
        && qFromLittleEndian<quint32>(header.constData() + 40) == file.size() - 44;
}

std::optional<qint64> RecordingAppSetup::soxiSamples(const QString &path)
{
    if (QStandardPaths::findExecutable(QStringLiteral("soxi")).isEmpty())
        return std::nullopt;
    QProcess soxi;
    soxi.start(QStringLiteral("soxi"), {QStringLiteral("-s"), path});
    soxi.waitForFinished();
    bool ok = false;
    const qint64 samples = soxi.readAllStandardOutput().trimmed().toLongLong(&ok);
    // A run that fails or prints no number gives -1, which keeps it apart from the empty answer
    // for a missing tool.
    return ok && soxi.exitCode() == 0 ? std::optional(samples) : std::optional<qint64>(-1);
}

} // namespace quenrow::test
