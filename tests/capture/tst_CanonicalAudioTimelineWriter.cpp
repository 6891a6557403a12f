/*
 * Checks how stamped audio buffers are laid out on a timeline that is written to a real WAV file,
 * including when writes fail, a size limit is hit or the process is killed. A fixture joins a
 * timeline writer to an I/O layer whose disk can be made full, and counts the failure reports.
 * Buffers carry numbered, non-zero samples, so the file read back shows which buffer sits at which
 * frame and where silence was put in. For the kill test the program starts itself again with a
 * special argument, and that child writes until the parent kills it.
 */
#include "FaultyWaveFileIo.h"
#include "LogCapture.h"
#include "capture/CanonicalAudioTimelineWriter.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <limits>
#include <thread>

using namespace quenrow;
using namespace quenrow::test;

namespace {

// Stamps are in seconds, so a test gives frame f the stamp epoch + f / rate. Frame 12000 becomes
// 1000.25.
constexpr double epoch = 1000.0;
constexpr double rate = 48000.0;

// Audio that tells buffers apart: buffer b holds b * 1000 + 1, + 2, ... (never 0).
PcmBuffer numbered(int b, int frames)
{
    // One sample per frame. The sums fit a qint16 up to b = 31 (31997), and the ranges of two
    // buffers do not meet, because the modulo stops at b * 1000 + 997.
    PcmBuffer buffer {PcmFormat::canonical(), std::vector<qint16>(size_t(frames))};
    for (int i = 0; i < frames; ++i)
        buffer.samples[size_t(i)] = qint16(b * 1000 + 1 + i % 997);
    return buffer;
}

std::vector<qint16> samplesOf(const QString &path)
{
    // A file that cannot be opened gives an empty list, so it shows up as a wrong sample count in
    // the caller.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Skips the 44-byte WAV header. The halving below ignores an odd last byte, so a torn sample
    // is not counted as a frame.
    const QByteArray bytes = file.readAll().mid(44);
    std::vector<qint16> samples(size_t(bytes.size() / 2));
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = qFromLittleEndian<qint16>(bytes.constData() + 2 * i);
    return samples;
}

bool isSilence(const PcmBuffer &buffer)
{
    // True for an empty buffer as well. A numbered() buffer with frames in it gives false, since
    // its samples are non-zero.
    return std::all_of(buffer.samples.begin(), buffer.samples.end(), [](qint16 s) { return !s; });
}

// A timeline writer on a real mic.wav in a fresh folder, counting failure reports.
struct Fixture
{
    // Member order matters: url is built from dir, and the reporting callback uses reports through
    // this. Destruction runs in reverse, so the timeline goes before the counter and the folder.
    QTemporaryDir dir;
    QUrl url = QUrl::fromLocalFile(dir.filePath(QStringLiteral("mic.wav")));
    std::shared_ptr<FaultyWaveFileIo> io = std::make_shared<FaultyWaveFileIo>();
    // Atomic, so that the callback may count from a thread other than the one running the test.
    std::atomic<int> reports = 0;
    std::unique_ptr<CanonicalAudioTimelineWriter> timeline;

    // The limit counts sample bytes without the header, two for each frame. The default leaves the
    // file practically unlimited.
    explicit Fixture(qint64 maximumDataBytes = std::numeric_limits<qint64>::max())
    {
        auto writer = AudioFileWriter::create(
            url, PcmFormat::canonical(),
            [this](const QUrl &, const CaptureErrorSnapshot &) { ++reports; },
            {io, maximumDataBytes});
        // The timeline stays null when the file cannot be created.
        if (writer)
            timeline = std::make_unique<CanonicalAudioTimelineWriter>(
                writer.value(), PcmFormat::canonical(), epoch);
    }
    std::vector<qint16> samples() const { return samplesOf(url.toLocalFile()); }
};

// Writes stamped audio until it is killed: the crash-safety child.
int writeUntilKilled(const QString &folder)
{
    auto writer = AudioFileWriter::create(QUrl::fromLocalFile(folder + QStringLiteral("/mic.wav")),
                                          PcmFormat::canonical());
    // The exit codes 2 here and 3 at the end mark a child that ended by itself. The parent expects
    // death by signal, so both fail its test.
    if (!writer)
        return 2;
    CanonicalAudioTimelineWriter timeline(writer.value(), PcmFormat::canonical(), epoch);
    bool announced = false;
    qint64 frame = 0;
    for (int b = 0; b < 2000; ++b) {
        // Now and then a gap, so silence is part of what the header has to follow.
        if (b % 25 == 24)
            frame += 7000;
        // Taking b modulo 30 keeps the samples within qint16, at most 29997.
        PcmBuffer buffer = numbered(b % 30, 4096);
        timeline.write(buffer, epoch + double(frame) / rate);
        frame += 4096;
        // Silence is not counted here, so the file holds at least this much. 3.4 s is 163200
        // frames, reached with the 40th buffer at 163840, and the gap before the 25th adds 7000
        // more to the file.
        if (!announced && timeline.acceptedAudioFrames() >= qint64(3.4 * rate)) {
            std::printf("wrote 3.4 s\n");
            // Standard output to a pipe is buffered in blocks. Without the flush the parent would
            // wait for a line that is still inside this process.
            std::fflush(stdout);
            announced = true;
        }
        // After the announcement keep writing, slowly, until the kill lands mid-stream.
        if (announced)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return 3;
}

} // namespace

// Qt Test runs a slot ending in _data first and then calls the slot of the same name once for each
// row it added.
class TestCanonicalAudioTimelineWriter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void buffersLandAtTheirStampedFrames_data();
    void buffersLandAtTheirStampedFrames();
    void failedWriteIsTakenBackOffTheTimeline_data();
    void failedWriteIsTakenBackOffTheTimeline();
    void planPastTheSizeLimitWritesNothing_data();
    void planPastTheSizeLimitWritesNothing();
    void killedWriterLeavesAReadableTrack();
};

void TestCanonicalAudioTimelineWriter::buffersLandAtTheirStampedFrames_data()
{
    QTest::addColumn<QList<double>>("stamps"); // in frames after the epoch
    QTest::addColumn<QList<int>>("lengths");
    QTest::addColumn<QList<bool>>("results");
    // The last frame is start + length - 1, after any cut at the front.
    QTest::addColumn<QList<qint64>>("lastFrames"); // where each written buffer ends, or -1
    QTest::addColumn<QString>("committed"); // S = silence, A = audio, with lengths
    QTest::addColumn<qint64>("scheduled");
    QTest::addColumn<qint64>("accepted");

    const double nan = std::numeric_limits<double>::quiet_NaN();
    QTest::newRow("first buffer at the epoch")
        << QList<double> {0} << QList<int> {480} << QList<bool> {true} << QList<qint64> {479}
        << "A480" << qint64(480) << qint64(480);
    // The 12000 missing frames are filled with silence, so the buffer ends at 12000 + 480 - 1 =
    // 12479. Silence counts as scheduled but not as accepted.
    QTest::newRow("first buffer a quarter second late")
        << QList<double> {12000} << QList<int> {480} << QList<bool> {true} << QList<qint64> {12479}
        << "S12000 A480" << qint64(12480) << qint64(480);
    // The track ends at 480 and the next stamp is 120480. The gap of 120000 frames is committed as
    // 48000 + 48000 + 24000, so no silent buffer is longer than a second.
    QTest::newRow("gap of 2.5 s in one-second chunks")
        << QList<double> {0, 480 + 120000} << QList<int> {480, 480} << QList<bool> {true, true}
        << QList<qint64> {479, 120959} << "A480 S48000 S48000 S24000 A480" << qint64(120960)
        << qint64(960);
    // A half goes up to 3, where rounding to even would give 2.
    QTest::newRow("2.5 frames rounds to frame 3")
        << QList<double> {2.5} << QList<int> {10} << QList<bool> {true} << QList<qint64> {12}
        << "S3 A10" << qint64(13) << qint64(10);
    QTest::newRow("2.4999 frames rounds to frame 2")
        << QList<double> {2.4999} << QList<int> {10} << QList<bool> {true} << QList<qint64> {11}
        << "S2 A10" << qint64(12) << qint64(10);
    // The track already reaches frame 1000, so the buffer stamped 900 loses its first 100 frames
    // and the other 380 end at 1379.
    QTest::newRow("overlap of 100 frames is cut off the front")
        << QList<double> {0, 900} << QList<int> {1000, 480} << QList<bool> {true, true}
        << QList<qint64> {999, 1379} << "A1000 A380" << qint64(1380) << qint64(1380);
    QTest::newRow("buffer wholly before the end is dropped")
        << QList<double> {0, 100} << QList<int> {1000, 480} << QList<bool> {true, false}
        << QList<qint64> {999, -1} << "A1000" << qint64(1000) << qint64(1000);
    // 520 + 480 = 1000 leaves no frame beyond the end. The result is false though nothing went
    // wrong, so false does not by itself mean a failed write.
    QTest::newRow("buffer ending exactly at the end is dropped")
        << QList<double> {0, 520} << QList<int> {1000, 480} << QList<bool> {true, false}
        << QList<qint64> {999, -1} << "A1000" << qint64(1000) << qint64(1000);
    QTest::newRow("before the epoch on an empty track starts at frame 0")
        << QList<double> {-48000} << QList<int> {480} << QList<bool> {true} << QList<qint64> {479}
        << "A480" << qint64(480) << qint64(480);
    // The stamp is taken as frame 0, and 1000 - 480 = 520 frames remain. Taken as frame -48000,
    // the buffer would end before the track starts and be dropped whole.
    QTest::newRow("before the epoch later loses its overlap")
        << QList<double> {0, -48000} << QList<int> {480, 1000} << QList<bool> {true, true}
        << QList<qint64> {479, 999} << "A480 A520" << qint64(1000) << qint64(1000);
    // The silence moves the end of the track to 1480, yet the result is false because no audio was
    // written.
    QTest::newRow("empty buffer after a gap writes the silence only")
        << QList<double> {0, 1480} << QList<int> {480, 0} << QList<bool> {true, false}
        << QList<qint64> {479, -1} << "A480 S1000" << qint64(1480) << qint64(480);
    QTest::newRow("stamp that is not a number appends at the end")
        << QList<double> {0, nan} << QList<int> {480, 480} << QList<bool> {true, true}
        << QList<qint64> {479, 959} << "A480 A480" << qint64(960) << qint64(960);
}

void TestCanonicalAudioTimelineWriter::buffersLandAtTheirStampedFrames()
{
    QFETCH(QList<double>, stamps);
    QFETCH(QList<int>, lengths);
    QFETCH(QList<bool>, results);
    QFETCH(QList<qint64>, lastFrames);
    QFETCH(QString, committed);
    QFETCH(qint64, scheduled);
    QFETCH(qint64, accepted);

    Fixture fixture;
    QVERIFY(fixture.timeline);
    QStringList trail;
    std::vector<qint16> committedSamples;
    // Runs for silence and audio alike, in the order they are committed, so the trail shows the
    // chunk sizes and the samples can be compared with the file.
    const auto onCommitted = [&](const PcmBuffer &buffer) {
        trail
            << QStringLiteral("%1%2").arg(isSilence(buffer) ? 'S' : 'A').arg(buffer.frameLength());
        committedSamples.insert(committedSamples.end(), buffer.samples.begin(),
                                buffer.samples.end());
    };
    for (int b = 0; b < stamps.size(); ++b) {
        // Numbering starts at 1, and the check of last frames below rebuilds the same buffer from
        // the same number.
        const PcmBuffer buffer = numbered(b + 1, lengths[b]);
        QCOMPARE(fixture.timeline->write(buffer, epoch + stamps[b] / rate, onCommitted),
                 results[b]);
    }
    QCOMPARE(trail.join(' '), committed);
    QCOMPARE(fixture.timeline->scheduledFrames(), scheduled);
    QCOMPARE(fixture.timeline->acceptedAudioFrames(), accepted);
    QVERIFY(fixture.timeline->writer()->close() == std::nullopt);

    // The file is exactly what the callback saw, and each buffer's last frame is where
    // its stamp puts it.
    const std::vector<qint16> samples = fixture.samples();
    QCOMPARE(qint64(samples.size()), scheduled);
    QVERIFY(samples == committedSamples);
    for (int b = 0; b < stamps.size(); ++b) {
        // Looking at the last sample also shows which end was cut. For the 100-frame overlap it
        // must be 2480; a cut at the back would leave 2380 there.
        if (lastFrames[b] >= 0)
            QCOMPARE(samples[size_t(lastFrames[b])], numbered(b + 1, lengths[b]).samples.back());
    }
}

void TestCanonicalAudioTimelineWriter::failedWriteIsTakenBackOffTheTimeline_data()
{
    // A position in the file in bytes, header included: 44 + 1600 is where the first 800 frames
    // end.
    QTest::addColumn<qint64>("diskFullAt");
    QTest::addColumn<double>("failingStamp");
    QTest::addColumn<qint64>("framesLeft"); // frames in the file after the failure

    // The first buffer fills frames 0 to 799; the failing one is 800 frames long.
    QTest::newRow("audio falls short") << qint64(44 + 1600 + 3) << 800.0 << qint64(800);
    // The gap needs 1200 silent frames, or 2400 bytes, and 1001 fit. The part that was written is
    // taken back, which leaves 800 frames.
    QTest::newRow("silence falls short") << qint64(44 + 1600 + 1001) << 2000.0 << qint64(800);
    // The gap of 99200 frames starts with a chunk that ends at frame 48800. That chunk was written
    // whole and stays; the second one has room for 10 bytes and is taken back.
    QTest::newRow("second silence chunk fails")
        << qint64(44 + 2 * 48800 + 10) << 100000.0 << qint64(48800);
}

void TestCanonicalAudioTimelineWriter::failedWriteIsTakenBackOffTheTimeline()
{
    QFETCH(qint64, diskFullAt);
    QFETCH(double, failingStamp);
    QFETCH(qint64, framesLeft);
    Fixture fixture;
    QVERIFY(fixture.timeline->write(numbered(1, 800), epoch));
    fixture.io->setDiskFullAt(diskFullAt);
    QVERIFY(!fixture.timeline->write(numbered(2, 800), epoch + failingStamp / rate));
    QCOMPARE(fixture.timeline->scheduledFrames(), framesLeft);
    QCOMPARE(fixture.timeline->acceptedAudioFrames(), qint64(800));
    // The file itself must shrink back, not just the count. In the first row the 3 stray bytes
    // would otherwise read as an 801st frame.
    QCOMPARE(qint64(fixture.samples().size()), framesLeft);

    // Room again: the next buffer sits at its own frame, with silence before it.
    fixture.io->setDiskFullAt(std::numeric_limits<qint64>::max());
    const qint64 nextFrame = 150000;
    const PcmBuffer next = numbered(3, 480);
    QVERIFY(fixture.timeline->write(next, epoch + double(nextFrame) / rate));
    QCOMPARE(fixture.timeline->scheduledFrames(), nextFrame + 480);
    QCOMPARE(fixture.timeline->acceptedAudioFrames(), qint64(800 + 480));
    // Closing still returns the earlier disk-full error, although the write after it succeeded.
    QCOMPARE(fixture.timeline->writer()->close()->code, ENOSPC);
    const std::vector<qint16> samples = fixture.samples();
    QCOMPARE(qint64(samples.size()), nextFrame + 480);
    QVERIFY(std::equal(next.samples.begin(), next.samples.end(), samples.begin() + nextFrame));
    // Nothing of the failed buffer may remain in the gap, where its samples would show as non-zero
    // values.
    QVERIFY(std::all_of(samples.begin() + framesLeft, samples.begin() + nextFrame,
                        [](qint16 s) { return s == 0; }));
    QCOMPARE(fixture.reports.load(), 1);
}

void TestCanonicalAudioTimelineWriter::planPastTheSizeLimitWritesNothing_data()
{
    QTest::addColumn<double>("stamp"); // frames after the epoch
    QTest::addColumn<int>("frames");

    // The file holds 10,000 frames; 4,000 are written before each row's buffer.
    QTest::newRow("audio past the limit") << 4000.0 << 6001;
    QTest::newRow("gap past the limit") << 9990.0 << 11;
    // The gap has to be measured against the limit before any silence is written, or the writer
    // would begin to fill it.
    QTest::newRow("gap far beyond any recording") << 1e15 << 480;
    QTest::newRow("stamp whose frame saturates") << 1e300 << 480;
    QTest::newRow("infinite stamp appends and fits")
        << std::numeric_limits<double>::infinity() << 480;
}

void TestCanonicalAudioTimelineWriter::planPastTheSizeLimitWritesNothing()
{
    QFETCH(double, stamp);
    QFETCH(int, frames);
    // The infinite stamp gives no usable frame, so its buffer is appended at 4000 and ends at
    // 4480, within the limit. The finite stamps are the ones refused.
    const bool fits = std::isinf(stamp);
    Fixture fixture(2 * 10000);
    const LogCapture log;
    QVERIFY(fixture.timeline->write(numbered(1, 4000), epoch));

    QCOMPARE(fixture.timeline->write(numbered(2, frames), epoch + stamp / rate), fits);
    // A refused buffer leaves the end at 4000, so the silence before it must not have been written
    // either.
    const qint64 end = fits ? 4000 + frames : 4000;
    QCOMPARE(fixture.timeline->scheduledFrames(), end);
    QCOMPARE(qint64(fixture.samples().size()), end);
    QCOMPARE(log.messages(QStringLiteral("AudioFileWriter")).size(), fits ? 0 : 1);
    if (!fits)
        QVERIFY(log.messages(QStringLiteral("AudioFileWriter"))
                    .first()
                    .startsWith(QStringLiteral("Write failed for mic.wav: ")));

    // A later buffer that fits lands at its stamped frame.
    const PcmBuffer later = numbered(3, 100);
    QVERIFY(fixture.timeline->write(later, epoch + 9000 / rate));
    QCOMPARE(fixture.timeline->scheduledFrames(), qint64(9100));
    // The file is read while the writer is still open, so the samples must have reached it by the
    // time write() returns.
    QCOMPARE(fixture.samples()[9000], later.samples.front());
    QCOMPARE(fixture.reports.load(), fits ? 0 : 1);
}

void TestCanonicalAudioTimelineWriter::killedWriterLeavesAReadableTrack()
{
    QTemporaryDir dir;
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--write-until-killed"), dir.path()});
    QVERIFY(child.waitForStarted());
    QByteArray said;
    // Output can arrive in pieces, so it is collected until the whole line is there. The loop also
    // ends when the child exits early, and the check after it then fails.
    while (!said.contains("wrote 3.4 s\n") && child.state() == QProcess::Running) {
        child.waitForReadyRead(10000);
        said += child.readAllStandardOutput();
    }
    QVERIFY2(said.contains("wrote 3.4 s\n"), said.constData());
    ::kill(pid_t(child.processId()), SIGKILL);
    QVERIFY(child.waitForFinished());
    // CrashExit means the signal ended the child, not its own return after the last buffer.
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);

    const QString path = dir.filePath(QStringLiteral("mic.wav"));
    QProcess stat;
    // Makes sox read the whole track, so a header it cannot make sense of gives a failing exit
    // code.
    stat.start(QStringLiteral("sox"), {path, QStringLiteral("-n"), QStringLiteral("stat")});
    QVERIFY(stat.waitForFinished());
    QVERIFY2(stat.exitStatus() == QProcess::NormalExit && stat.exitCode() == 0,
             stat.readAllStandardError().constData());

    QProcess soxi;
    soxi.start(QStringLiteral("soxi"), {QStringLiteral("-D"), path});
    QVERIFY(soxi.waitForFinished());
    const double headerSeconds = soxi.readAllStandardOutput().trimmed().toDouble();
    const qint64 size = QFileInfo(path).size();
    // The kill must not leave half a sample at the end.
    QCOMPARE((size - 44) % 2, 0);
    // 48000 frames of 2 bytes are 96000 bytes a second. Data still held in the child's memory died
    // with it, so this counts what had reached the file.
    const double fileSeconds = double(size - 44) / 96000;
    QVERIFY(fileSeconds >= 3.4);
    // The header may trail the data by up to a second, which is the most a player would miss after
    // a kill.
    QVERIFY2(
        std::abs(headerSeconds - fileSeconds) <= 1.0,
        qPrintable(QStringLiteral("header %1 s, file %2 s").arg(headerSeconds).arg(fileSeconds)));
}

int main(int argc, char *argv[])
{
    // The child branch comes before the application object and the test run, as writing needs no
    // event loop.
    if (argc == 3 && qstrcmp(argv[1], "--write-until-killed") == 0)
        return writeUntilKilled(QString::fromLocal8Bit(argv[2]));
    QCoreApplication app(argc, argv);
    TestCanonicalAudioTimelineWriter test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_CanonicalAudioTimelineWriter.moc"
