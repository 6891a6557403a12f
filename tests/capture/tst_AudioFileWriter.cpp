/*
 * Drives AudioFileWriter and compares its return values, log lines, failure reports and the bytes
 * left on disk. Most tests build a Fixture, which opens a writer on mic.wav in a temporary folder
 * through a FaultyWaveFileIo that both of them share. A test can therefore switch faults on after
 * the header has been written, then write, close and read the file back. Sizes follow from a
 * 44-byte header and 2 bytes per frame, so 480 frames take 960 bytes. The format test also asks
 * the external soxi program, which initTestCase requires.
 */
#include "FaultyWaveFileIo.h"
#include "LogCapture.h"
#include "capture/AudioFileWriter.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <atomic>
#include <cerrno>

using namespace quenrow;
using namespace quenrow::test;

namespace {

// Sample i holds (first + i) % 30000, which keeps it inside the qint16 range. The start value
// marks a buffer: ramp(500, 9000) begins with 9000 and can be told from ramp(800, 7) on disk.
PcmBuffer ramp(qint64 frames, int first = 1)
{
    // Parentheses pick the size constructor, so the vector already has `frames` elements for the
    // loop to overwrite.
    PcmBuffer buffer {PcmFormat::canonical(), std::vector<qint16>(size_t(frames))};
    for (qint64 i = 0; i < frames; ++i)
        buffer.samples[size_t(i)] = qint16((first + i) % 30000);
    return buffer;
}

// A file that can't be opened gives an empty array, so it shows up as a wrong size in the caller's
// comparison.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Reads four little-endian bytes without a bounds check, so the array must hold at least offset +
// 4 bytes. The tests use offsets 4 and 40, the two size fields of the header.
quint32 field(const QByteArray &bytes, int offset)
{
    return qFromLittleEndian<quint32>(bytes.constData() + offset);
}

// Blocks until the program ends and trims the newline from its output. If it can't start, the
// result is empty and the caller's comparison fails.
QString soxi(const QString &option, const QString &path)
{
    QProcess process;
    process.start(QStringLiteral("soxi"), {option, path});
    process.waitForFinished();
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// A writer in a fresh folder that counts the reports of its failure handler.
struct Fixture
{
    // Member order matters: `url` is built from `dir`, and `writer` comes last so that it is
    // released first, while the url, the counter and the folder still exist.
    QTemporaryDir dir;
    QUrl url = QUrl::fromLocalFile(dir.filePath(QStringLiteral("mic.wav")));
    std::shared_ptr<FaultyWaveFileIo> io = std::make_shared<FaultyWaveFileIo>();
    // Atomic, so the count holds whichever thread the failure handler runs on.
    std::atomic<int> reports = 0;
    std::shared_ptr<AudioFileWriter> writer;

    explicit Fixture(qint64 maximumDataBytes = std::numeric_limits<qint64>::max())
    {
        // The handler captures `this`, so the fixture has to stay at one address for as long as
        // the writer may report.
        auto created =
            AudioFileWriter::create(url, PcmFormat::canonical(),
                                    [this](const QUrl &reported, const CaptureErrorSnapshot &) {
                                        // A report that names another file is not counted, so a
                                        // wrong url shows up as a missing report.
                                        if (reported == url)
                                            ++reports;
                                    },
                                    {io, maximumDataBytes});
        // After a failed creation `writer` stays null.
        if (created)
            writer = created.value();
    }
    QString path() const { return url.toLocalFile(); }
};

} // namespace

class TestAudioFileWriter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void emptyTrackIsTheCanonicalHeader();
    void soxReadsTheTrackFormat();
    void headerTrailsTheAudioByLessThanHalfASecond();
    void failedWritesAreLoggedEachTimeAndReportedOnce();
    void writeAfterCloseIsRefusedSilently();
    void failedAppendLeavesWholeFrames_data();
    void failedAppendLeavesWholeFrames();
    void appendPastTheSizeLimitIsRefused();
    void failedFlushAtCloseIsTheError();
    void unwritableFolderFailsCreation();
};

void TestAudioFileWriter::initTestCase()
{
    // A failure in initTestCase makes Qt Test skip the test functions, so a missing tool gives one
    // clear message.
    if (QStandardPaths::findExecutable(QStringLiteral("soxi")).isEmpty())
        QFAIL("sox is missing: run scripts/install-deps");
}

void TestAudioFileWriter::emptyTrackIsTheCanonicalHeader()
{
    Fixture fixture;
    QVERIFY(fixture.writer);
    QCOMPARE(fixture.writer->url().fileName(), QStringLiteral("mic.wav"));
    QCOMPARE(fixture.writer->close(), std::nullopt);
    // The literal is split by header field and is 44 bytes long. Both sides are compared as hex
    // text, so a mismatch prints in the same form as this literal.
    const QByteArray expected = QByteArray::fromHex("52494646"
                                                    "24000000"
                                                    "57415645"
                                                    "666d7420"
                                                    "10000000"
                                                    "0100"
                                                    "0100"
                                                    "80bb0000"
                                                    "00770100"
                                                    "0200"
                                                    "1000"
                                                    "64617461"
                                                    "00000000");
    QCOMPARE(readAll(fixture.path()).toHex(), expected.toHex());
}

void TestAudioFileWriter::soxReadsTheTrackFormat()
{
    Fixture fixture;
    // Three blocks of 24,000 frames make 72,000 frames, or 144,000 bytes. The first block starts
    // at 0, so the first two samples on disk are 0 and 1.
    for (int i = 0; i < 3; ++i)
        QVERIFY(fixture.writer->write(ramp(24000, i * 24000)));
    QCOMPARE(fixture.writer->close(), std::nullopt);
    QCOMPARE(soxi("-r", fixture.path()), QStringLiteral("48000"));
    QCOMPARE(soxi("-c", fixture.path()), QStringLiteral("1"));
    QCOMPARE(soxi("-b", fixture.path()), QStringLiteral("16"));
    QCOMPARE(soxi("-s", fixture.path()), QStringLiteral("72000"));
    const QByteArray bytes = readAll(fixture.path());
    QCOMPARE(bytes.size(), 44 + 144000);
    // This field counts what follows it: the 44 header bytes less the first 8, which is 36, plus
    // the audio.
    QCOMPARE(field(bytes, 4), quint32(36 + 144000));
    // Samples in order, little-endian, right after the header.
    QCOMPARE(QByteArray(bytes.constData() + 44, 4).toHex(), QByteArray("00000100"));
}

// Reads the file after each append while the writer is still open, so it sees what would remain if
// recording stopped there. The size fields may lag behind the audio, but only by less than 48,000
// bytes, half a second at 48,000 two-byte frames. Closing must bring them level.
void TestAudioFileWriter::headerTrailsTheAudioByLessThanHalfASecond()
{
    Fixture fixture;
    for (int i = 0; i < 60; ++i) {
        QVERIFY(fixture.writer->write(ramp(4096)));
        const QByteArray bytes = readAll(fixture.path());
        const qint64 onDisk = bytes.size() - 44;
        QVERIFY2(onDisk - field(bytes, 40) < 48000, qPrintable(QString::number(i)));
        // The two size fields have to move together, even while both trail the audio.
        QCOMPARE(field(bytes, 4), field(bytes, 40) + 36);
    }
    QCOMPARE(fixture.writer->close(), std::nullopt);
    const QByteArray bytes = readAll(fixture.path());
    QCOMPARE(qint64(field(bytes, 40)), qint64(bytes.size() - 44));
}

void TestAudioFileWriter::failedWritesAreLoggedEachTimeAndReportedOnce()
{
    Fixture fixture;
    const LogCapture log;
    // The queue holds two faults, so the first two writes fail with different codes and the third
    // goes through.
    fixture.io->failNextWrites({EIO, ENOSPC});
    QVERIFY(!fixture.writer->write(ramp(480)));
    QVERIFY(!fixture.writer->write(ramp(480)));
    QVERIFY(fixture.writer->write(ramp(480)));
    const QString prefix = QStringLiteral("Write failed for mic.wav: ");
    QCOMPARE(log.messages(QStringLiteral("AudioFileWriter")),
             QStringList({prefix + qt_error_string(EIO), prefix + qt_error_string(ENOSPC)}));
    // Both failures are logged, but the handler runs for the first one only.
    QCOMPARE(fixture.reports.load(), 1);
    const auto first = fixture.writer->writeFailure();
    QVERIFY(first);
    QCOMPARE(first->code, EIO);
    QCOMPARE(first->errorDescription(), qt_error_string(EIO));
    // The first failure outlives the later successful write, and closing again gives the same
    // answer.
    QCOMPARE(fixture.writer->close(), first);
    QCOMPARE(fixture.writer->close(), first);
    // Only the third buffer remains: 480 frames of 2 bytes.
    QCOMPARE(readAll(fixture.path()).size(), 44 + 960);
}

void TestAudioFileWriter::writeAfterCloseIsRefusedSilently()
{
    Fixture fixture;
    QCOMPARE(fixture.writer->close(), std::nullopt);
    // Capture starts after the close, so the log can hold nothing but the refusals below.
    const LogCapture log;
    QVERIFY(!fixture.writer->write(ramp(480)));
    QVERIFY(!fixture.writer->ensureRoomFor(480));
    QVERIFY(log.messages(QStringLiteral("AudioFileWriter")).isEmpty());
    QCOMPARE(fixture.reports.load(), 0);
    QCOMPARE(fixture.writer->writeFailure(), std::nullopt);
}

void TestAudioFileWriter::failedAppendLeavesWholeFrames_data()
{
    QTest::addColumn<qint64>("diskFullAt");
    QTest::addColumn<bool>("headerFails");
    QTest::addColumn<int>("frames");

    // The first buffer is 1,000 frames: the file holds 44 + 2,000 bytes before the fault.
    const qint64 end = 44 + 2000;
    const qint64 noLimit = std::numeric_limits<qint64>::max();
    // 2,047 bytes leave room for one whole frame and half of the next, out of the 1,600 bytes to
    // append.
    QTest::newRow("write falls short by an odd byte") << end + 3 << false << 800;
    // Here 200 complete frames fit, yet they must go too: an append is kept whole or not at all.
    QTest::newRow("write falls short on a frame boundary") << end + 400 << false << 800;
    QTest::newRow("nothing fits") << end << false << 800;
    // A second of audio brings the size fields up to date as part of the append.
    QTest::newRow("size update fails") << noLimit << true << 48000;
}

// Makes one append fail, checks that the file is back at its earlier length, then lifts the fault
// and appends again. The start values 7 and 9000 tell leftovers of the failed buffer from the
// retry.
void TestAudioFileWriter::failedAppendLeavesWholeFrames()
{
    QFETCH(qint64, diskFullAt);
    QFETCH(bool, headerFails);
    QFETCH(int, frames);
    Fixture fixture;
    QVERIFY(fixture.writer->write(ramp(1000)));
    fixture.io->setDiskFullAt(diskFullAt);
    fixture.io->failHeaderWrites(headerFails);

    QVERIFY(!fixture.writer->write(ramp(frames, 7)));
    QCOMPARE(readAll(fixture.path()).size(), 44 + 2000);

    // Once there is room again the next append continues right after the first buffer.
    fixture.io->setDiskFullAt(std::numeric_limits<qint64>::max());
    fixture.io->failHeaderWrites(false);
    QVERIFY(fixture.writer->write(ramp(500, 9000)));
    // The later success doesn't clear the failure, so closing still returns it.
    QCOMPARE(fixture.writer->close(), fixture.writer->writeFailure());
    const QByteArray bytes = readAll(fixture.path());
    QCOMPARE(bytes.size(), 44 + 3000);
    QCOMPARE(qint64(field(bytes, 40)), qint64(3000));
    // Offset 44 + 2000 is the first byte after the 1,000 kept frames, where the retry has to
    // begin.
    QCOMPARE(qFromLittleEndian<qint16>(bytes.constData() + 44 + 2000), qint16(9000));
    QCOMPARE(fixture.reports.load(), 1);
}

// The limit counts audio bytes and is inclusive. After 600 frames (1,200 bytes), 401 more would
// make 2,002 and are refused, while 400 reach exactly 2,000. Then not even one frame has room.
void TestAudioFileWriter::appendPastTheSizeLimitIsRefused()
{
    Fixture fixture(2 * 1000);
    const LogCapture log;
    QVERIFY(fixture.writer->write(ramp(600)));
    QVERIFY(!fixture.writer->write(ramp(401)));
    QVERIFY(fixture.writer->write(ramp(400)));
    QVERIFY(!fixture.writer->ensureRoomFor(1));
    // The refused write and the refused ensureRoomFor each log a line, but only the first is
    // reported.
    QCOMPARE(log.messages(QStringLiteral("AudioFileWriter")).size(), 2);
    QCOMPARE(fixture.reports.load(), 1);
    QCOMPARE(fixture.writer->close(), WaveFile::fileTooLargeError());
    QCOMPARE(readAll(fixture.path()).size(), 44 + 2000);
}

void TestAudioFileWriter::failedFlushAtCloseIsTheError()
{
    Fixture fixture;
    QVERIFY(fixture.writer->write(ramp(480)));
    // Set after the write has succeeded, so closing is the first step to meet the fault. It has to
    // return the error and also pass it to the handler.
    fixture.io->failSyncWith(EIO);
    const auto error = fixture.writer->close();
    QVERIFY(error);
    QCOMPARE(error->code, EIO);
    QCOMPARE(fixture.reports.load(), 1);
}

void TestAudioFileWriter::unwritableFolderFailsCreation()
{
    // Called without a Fixture because the parent folder must be absent; the system's error code
    // has to reach the caller.
    const auto created = AudioFileWriter::create(
        QUrl::fromLocalFile(QStringLiteral("/nonexistent-folder/mic.wav")), PcmFormat::canonical());
    QVERIFY(!created);
    QCOMPARE(created.error().code, ENOENT);
}

QTEST_GUILESS_MAIN(TestAudioFileWriter)
#include "tst_AudioFileWriter.moc"
