// Recordings a killed run left open, closed at the next launch from what is on disk.

#include "IsolatedHome.h"
#include "LogCapture.h"
#include "MeetingRecords.h"
#include "TrackFiles.h"
#include "base/Uuid.h"
#include "platform/paths/DataFolders.h"
#include "recording/AbandonedRecordings.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <QtEndian>

using namespace quenrow;
using namespace quenrow::test;

namespace {

const QDateTime startedAt(QDate(2026, 5, 4), QTime(9, 30), Qt::UTC);

// The record has no endedAt, which is what marks a recording as open. Each call creates a fresh
// id, so meetings in the same test get separate folders.
Meeting openMeeting(const QString &title)
{
    Meeting meeting;
    meeting.id = Uuid::create();
    meeting.title = title;
    meeting.startedAt = startedAt;
    return meeting;
}

// Writes the record as it stands at the call, so a field such as endedAt has to be set beforehand.
// The folder is returned for the caller to add tracks to.
QString place(const Meeting &meeting)
{
    const QString folder = DataFolders::recordingsDirectory(meeting.id);
    TrackFiles::writeBytes(folder + QStringLiteral("/meeting.json"), meeting.encoded());
    return folder;
}

// A track as a killed recorder leaves it: size fields behind the data, and maybe
// half a frame at the end.
void writeOpenTrack(const QString &path, qsizetype dataBytes)
{
    TrackFiles::writeBytes(
        path, TrackFiles::header(48000, 1, 16, 0) + TrackFiles::countingData(0, dataBytes));
}

// The frames a track's header claims, or -1 when the header does not match the file.
qint64 claimedFrames(const QString &path)
{
    // In a 44-byte WAV header, the field at offset 4 counts everything after the first 8 bytes,
    // and the one at 40 counts the audio. A 2 s track of 192044 bytes must therefore hold 192036
    // and 192000, which gives 96000 frames.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray header = file.read(44);
    // The length is tested first, because the reads at offsets 4 and 40 need a full header.
    if (header.size() < 44 || qFromLittleEndian<quint32>(header.constData() + 4) != file.size() - 8
        || qFromLittleEndian<quint32>(header.constData() + 40) != file.size() - 44)
        return -1;
    // A mono 16-bit frame takes two bytes.
    return (file.size() - 44) / 2;
}

// A file that cannot be opened reads the same as an empty one.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Each test lays out recordings on disk, runs closeAll, then compares what it returns with what
// the records and tracks hold afterwards.
class TestAbandonedRecordings : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void openRecordingsAreClosedFromTheAudioOnDisk()
    {
        IsolatedHome home;
        LogCapture log;
        // 2 s and 3.4 s plus half a frame.
        const Meeting both = openMeeting(QStringLiteral("both tracks"));
        const QString bothFolder = place(both);
        // One second is 48000 frames of two bytes, so 96000 bytes.
        writeOpenTrack(bothFolder + QStringLiteral("/mic.wav"), 2 * 96000);
        writeOpenTrack(bothFolder + QStringLiteral("/system.wav"), 326400 + 1);
        // A damaged microphone track: the other one gives the length.
        const Meeting damaged = openMeeting(QStringLiteral("damaged"));
        const QString damagedFolder = place(damaged);
        // These 11 bytes are too few even for a header.
        TrackFiles::writeBytes(damagedFolder + QStringLiteral("/mic.wav"), "not a track");
        writeOpenTrack(damagedFolder + QStringLiteral("/system.wav"), 65 * 96000);
        // Nothing captured: closed at its start, for the stop's rules on empty recordings.
        const Meeting empty = openMeeting(QStringLiteral("empty"));
        const QString emptyFolder = place(empty);
        // Closed by its own run: left alone.
        Meeting closed = openMeeting(QStringLiteral("closed"));
        // Set before place, which writes the record to disk.
        closed.endedAt = startedAt.addSecs(600);
        const QString closedFolder = place(closed);
        writeOpenTrack(closedFolder + QStringLiteral("/mic.wav"), 96000);
        // This track's header is behind its data too, so a repair would change these bytes. The
        // final comparison relies on that.
        const QByteArray closedTrack = readAll(closedFolder + QStringLiteral("/mic.wav"));

        QList<RecoveredRecording> recovered = AbandonedRecordings::closeAll();
        // Sorting makes the comparison independent of the order closeAll returns. The three ends
        // differ, at 0, 3 and 65 s, so the result has one possible order.
        std::sort(recovered.begin(), recovered.end(),
                  [](const auto &a, const auto &b) { return a.endedAt < b.endedAt; });
        // The longer track sets the end, in whole seconds: 2 s and 3.4 s give 3. The recording
        // that already had an end is absent.
        QCOMPARE(recovered,
                 (QList<RecoveredRecording> {
                     {empty.id, startedAt, startedAt, std::nullopt, emptyFolder},
                     {both.id, startedAt, startedAt.addSecs(3), std::nullopt, bothFolder},
                     {damaged.id, startedAt, startedAt.addSecs(65), std::nullopt, damagedFolder},
                 }));
        QCOMPARE(claimedFrames(bothFolder + QStringLiteral("/mic.wav")), 96000);
        // 326400 bytes make 163200 frames, and the odd byte adds none. The header must also agree
        // with the file size to the byte.
        QCOMPARE(claimedFrames(bothFolder + QStringLiteral("/system.wav")), 163200);
        QCOMPARE(claimedFrames(damagedFolder + QStringLiteral("/system.wav")), 65 * 48000);
        // A track that cannot be repaired keeps its bytes.
        QCOMPARE(readAll(damagedFolder + QStringLiteral("/mic.wav")), QByteArray("not a track"));
        // The stored record must carry the same end as the returned one, and rewriting it must not
        // lose other fields such as the title.
        QCOMPARE(storedMeetingRecord(both.id)->endedAt, std::optional(startedAt.addSecs(3)));
        QCOMPARE(storedMeetingRecord(damaged.id)->title, QStringLiteral("damaged"));
        QCOMPARE(*storedMeetingRecord(closed.id), closed);
        QCOMPARE(readAll(closedFolder + QStringLiteral("/mic.wav")), closedTrack);

        const QStringList lines = log.messages(QStringLiteral("RecordingRecovery"));
        // Lengths are logged as minutes and two-digit seconds, so 65 s reads 1:05. The id in each
        // line tells the recordings apart, and each must appear exactly once.
        const QList<std::pair<QUuid, const char *>> lengths {
            {both.id, "0:03"}, {damaged.id, "1:05"}, {empty.id, "0:00"}};
        for (const auto &[meeting, audio] : lengths)
            QCOMPARE(lines
                         .filter(QStringLiteral("Recovered recording %1 left open by a previous "
                                                "run (%2 of audio)")
                                     .arg(Uuid::toString(meeting), QLatin1String(audio)))
                         .size(),
                     1);
        QCOMPARE(lines
                     .filter(QStringLiteral("Could not repair ") + damagedFolder
                             + QStringLiteral("/mic.wav"))
                     .size(),
                 1);

        // Nothing is left open for a second launch.
        QVERIFY(AbandonedRecordings::closeAll().isEmpty());
    }

    // The record is open and the track header stale, just as in a recording that would be closed.
    // The folder passed to closeAll is what spares it.
    void theCurrentRecordingIsLeftAlone()
    {
        IsolatedHome home;
        const Meeting meeting = openMeeting(QStringLiteral("running"));
        const QString folder = place(meeting);
        writeOpenTrack(folder + QStringLiteral("/mic.wav"), 96000);
        const QByteArray track = readAll(folder + QStringLiteral("/mic.wav"));
        QVERIFY(AbandonedRecordings::closeAll(folder).isEmpty());
        QCOMPARE(storedMeetingRecord(meeting.id)->endedAt, std::nullopt);
        QCOMPARE(readAll(folder + QStringLiteral("/mic.wav")), track);
    }
};

QTEST_GUILESS_MAIN(TestAbandonedRecordings)
#include "tst_AbandonedRecordings.moc"
