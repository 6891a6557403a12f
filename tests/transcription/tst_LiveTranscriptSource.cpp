/*
 * Builds small WAV files byte by byte in temporary directories and checks how LiveTranscriptSource
 * inspects, slices and silence-tests them. The data-driven slots pair a table of rows with a body
 * that writes one track, calls the static functions and compares offsets, output bytes and log
 * messages. Many tests first put "stale" into the output path, so that they can tell a file that
 * was emptied or rewritten from one left untouched. Except for malformed headers, tracks are 48
 * kHz mono 16-bit, which gives the 96,000 bytes a second and 2-byte blocks behind the expected
 * numbers.
 */
#include "LogCapture.h"
#include "TrackFiles.h"
#include "base/Logging.h"
#include "transcription/LiveTranscriptSource.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <system_error>

using namespace quenrow;
using quenrow::test::LogCapture;
using quenrow::test::TrackFiles;

// Passed to the extract functions so that what they log arrives under this name, where LogCapture
// can select it.
QUENROW_LOGGING_CATEGORY(lcTestSource, "TestSource")

namespace {

// Encodes the lowest width bytes of value in little-endian order, as WAV fields need: le(300, 4)
// gives 2C 01 00 00. Higher bytes are dropped without notice if width is too small.
QByteArray le(quint32 value, int width)
{
    QByteArray bytes;
    for (int i = 0; i < width; ++i)
        bytes.append(char((value >> (8 * i)) & 0xff));
    return bytes;
}

// Returns 24 bytes: tag and length (8), format and channels (4), sample rate (4), byte rate at
// offset 16, block alignment at offset 20, bits per sample at 22. The tests cut the chunk at these
// offsets. blockAlign must not be 0 because the sample rate is derived by dividing by it.
QByteArray fmtChunk(quint32 byteRate, quint16 blockAlign)
{
    return "fmt " + le(16, 4) + le(1, 2) + le(1, 2) + le(byteRate / blockAlign, 4) + le(byteRate, 4)
        + le(blockAlign, 2) + le(16, 2);
}

// A missing file and an empty one both give an empty array, so callers that care about the
// difference also check QFile::exists.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Qt Test runs a slot once for each row added by the slot of the same name ending in _data. The
// column names and types there must match the QFETCH lines in the body.
class LiveTranscriptSourceTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void inspects_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("usable");
        QTest::addColumn<quint64>("dataStart");
        QTest::addColumn<quint64>("available");
        QTest::addColumn<QString>("logged"); // by extractWAVByteRange
        QTest::addColumn<QString>("deltaLogged"); // by extractDeltaWAV

        const QByteArray track = TrackFiles::header(48000, 1, 16, 10) + QByteArray(10, 'x');
        QTest::newRow("track file") << track << true << quint64(44) << quint64(10) << ""
                                    << "";
        QTest::newRow("header only, 44 bytes")
            << TrackFiles::header(48000, 1, 16, 0) << false << quint64(0) << quint64(0) << ""
            << "";
        // The header declares 0 data bytes, yet 3 are expected: the available size comes from the
        // length of the file, not from the chunk's length field, and is not rounded down to whole
        // blocks.
        QTest::newRow("odd data length is not cut") << TrackFiles::header(48000, 1, 16, 0) + "abc"
                                                    << true << quint64(44) << quint64(3) << ""
                                                    << "";
        // A LIST chunk before fmt whose payload spells "data": the first occurrence wins.
        const QByteArray list = "LIST" + le(8, 4) + "xxdatayy";
        // The RIFF header takes 12 bytes and the LIST header 8, so the "data" inside the payload
        // starts at 22 and its supposed PCM at 30. The file has 12 + 16 + 24 + 8 + 4 = 64 bytes,
        // which leaves 34 available.
        QTest::newRow("first data tag wins")
            << "RIFF" + le(0, 4) + "WAVE" + list + fmtChunk(96000, 2) + "data" + le(4, 4) + "PCM!"
            << true << quint64(30) << quint64(34) << ""
            << "";
        QTest::newRow("no fmt tag")
            << "RIFF" + le(0, 4) + "WAVE" + "data" + le(40, 4) + QByteArray(40, 'x') << false
            << quint64(0) << quint64(0) << "extractWAVByteRange: missing data/fmt markers"
            << "extractDeltaWAV: missing data/fmt markers, skipping track";
        // The data chunk comes first here, so both tags are found. The fmt tag starts at 60 and
        // the file ends at 74, before the byte rate at 76, which is why the message differs from
        // the missing-marker one.
        QByteArray cutFmt = "RIFF" + le(0, 4) + "WAVE" + "data" + le(40, 4) + QByteArray(40, 'x');
        cutFmt += fmtChunk(96000, 2).left(14);
        QTest::newRow("fmt tag 14 bytes before the end")
            << cutFmt << false << quint64(0) << quint64(0)
            << "extractWAVByteRange: fmt chunk truncated"
            << "extractDeltaWAV: fmt chunk truncated, skipping track";
        // Spliced by hand because fmtChunk cannot take an alignment of 0: the first 20 bytes stop
        // just before that field.
        QTest::newRow("zero block alignment")
            << "RIFF" + le(0, 4) + "WAVE" + fmtChunk(96000, 2).left(20) + le(0, 2) + le(16, 2)
                + "data" + le(4, 4) + "abcd"
            << false << quint64(0) << quint64(0) << ""
            << "extractDeltaWAV: bad byteRate/blockAlign, skipping track";
        QTest::newRow("zero byte rate")
            << "RIFF" + le(0, 4) + "WAVE" + fmtChunk(0, 2) + "data" + le(4, 4) + "abcd" << false
            << quint64(0) << quint64(0) << ""
            << "extractDeltaWAV: bad byteRate/blockAlign, skipping track";
        // The first "data" lies 5 bytes before the end of the 4,096 bytes read, so its
        // header would reach past them.
        QByteArray late = "RIFF" + le(0, 4) + "WAVE" + fmtChunk(96000, 2);
        // At this point late holds 36 bytes, so the junk chunk declares 4,047 and its padding ends
        // at 4,091. The data tag itself fits in 4,091 to 4,094, but its 8-byte header would end at
        // 4,099.
        late += "junk" + le(4096 - 5 - 8 - late.size(), 4);
        late += QByteArray(4096 - 5 - late.size(), 'z');
        late += "data" + le(400, 4) + QByteArray(400, 'x');
        QTest::newRow("data tag near the end of the bytes read")
            << late << false << quint64(0) << quint64(0)
            << "extractWAVByteRange: missing data/fmt markers"
            << "extractDeltaWAV: missing data/fmt markers, skipping track";
        // The only "data" starts 6 bytes before the end of the 4,096 bytes read: its first
        // PCM byte would lie beyond them, so the header copy would read past the buffer.
        QByteArray straddling = "RIFF" + le(4992, 4) + "WAVE" + fmtChunk(96000, 2);
        // With the tag at 4,090 the PCM would start at 4,098, and 5,000 - 4,098 gives the declared
        // 902 bytes. The length fields are consistent, so only the tag's position can make this
        // track unusable.
        straddling += QByteArray(4090 - straddling.size(), 'z');
        straddling += "data" + le(902, 4);
        straddling += QByteArray(5000 - straddling.size(), 'x');
        QTest::newRow("5,000 bytes, data tag at 4,090")
            << straddling << false << quint64(0) << quint64(0)
            << "extractWAVByteRange: missing data/fmt markers"
            << "extractDeltaWAV: missing data/fmt markers, skipping track";
    }

    void inspects()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, usable);
        QFETCH(quint64, dataStart);
        QFETCH(quint64, available);
        QFETCH(QString, logged);
        QFETCH(QString, deltaLogged);

        QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral("mic.wav"));
        const QString into = dir.filePath(QStringLiteral("slice.wav"));
        TrackFiles::writeBytes(source, bytes);
        const auto layout = LiveTranscriptSource::inspectWAV(source);
        QCOMPARE(layout.has_value(), usable);
        // Usable rows share one format and stop here. Their log columns are not compared, and a
        // row with another byte rate or alignment would need columns of its own.
        if (layout) {
            QCOMPARE(layout->dataStartOffset, dataStart);
            QCOMPARE(layout->dataBytesAvailable, available);
            QCOMPARE(layout->byteRate, quint32(96000));
            QCOMPARE(layout->blockAlign, quint16(2));
            return;
        }
        LogCapture logs;
        // This must run before the delta call, which may create the same output file and would
        // defeat the check that a failed range extraction leaves none.
        QVERIFY(!LiveTranscriptSource::extractWAVByteRange(source, into, 0, 1000, &lcTestSource()));
        QVERIFY(!QFile::exists(into));
        QCOMPARE(logs.messages(QStringLiteral("TestSource")),
                 logged.isEmpty() ? QStringList() : QStringList {logged});

        // A delta leaves an empty file for a header-only track, and otherwise no file.
        logs.clear();
        QVERIFY(!LiveTranscriptSource::extractDeltaWAV(source, into, 0, 5.0, 10, std::nullopt,
                                                       &lcTestSource()));
        QCOMPARE(QFile::exists(into), bytes.size() <= 44);
        QCOMPARE(readAll(into), QByteArray());
        QCOMPARE(logs.messages(QStringLiteral("TestSource")),
                 deltaLogged.isEmpty() ? QStringList() : QStringList {deltaLogged});
        // A track that cannot be parsed is reported as not silent, even when it holds no PCM at
        // all.
        QVERIFY(!LiveTranscriptSource::hasDeterministicallySilentPCM(source));
    }

    // The 5 seconds of overlap passed by the body are 480,000 bytes. The expected slice start is
    // the seeded position minus that overlap, not below 0 and rounded down to a 2-byte block. The
    // new inspected position is the end of the data in each row.
    void deltaSlices_data()
    {
        QTest::addColumn<quint64>("dataBytes");
        QTest::addColumn<quint64>("cursor");
        QTest::addColumn<int>("window");
        QTest::addColumn<quint64>("sliceStart");
        QTest::addColumn<quint64>("newInspected");
        QTest::addColumn<quint64>("seeded");

        // 48 kHz mono 16-bit: 96,000 bytes a second.
        QTest::newRow("cursor 0, 3 minutes, window 10")
            << quint64(17280000) << quint64(0) << 10 << quint64(0) << quint64(17280000)
            << quint64(0);
        // With cursor 0 the seed lies one window before the end: 144,000,000 - 600 s * 96,000 =
        // 86,400,000. Taking off the overlap gives 85,920,000. In the row above, the track is
        // shorter than the window, so both values are 0.
        QTest::newRow("cursor 0, 25 minutes, window 10")
            << quint64(144000000) << quint64(0) << 10 << quint64(85920000) << quint64(144000000)
            << quint64(86400000);
        QTest::newRow("cursor 0, 25 minutes, window 3: 185 s before the end")
            << quint64(144000000) << quint64(0) << 3 << quint64(144000000 - 185 * 96000)
            << quint64(144000000) << quint64(144000000 - 180 * 96000);
        // The numbers equal those for a window of 10, so the look-back is capped at 10 minutes.
        QTest::newRow("a window of 60 looks back 10 minutes")
            << quint64(144000000) << quint64(0) << 60 << quint64(85920000) << quint64(144000000)
            << quint64(86400000);
        // A look-back of 0 seeds at the end of the data, which leaves only the overlap to copy:
        // 2,000,000 - 480,000 = 1,520,000.
        QTest::newRow("negative window counts as 0")
            << quint64(2000000) << quint64(0) << -5 << quint64(1520000) << quint64(2000000)
            << quint64(2000000);
        QTest::newRow("cursor 100,000 starts at 0")
            << quint64(2000000) << quint64(100000) << 10 << quint64(0) << quint64(2000000)
            << quint64(100000);
        // 1,000,001 - 480,000 is 520,001, which is rounded down to an even offset so that the
        // slice starts on a whole sample. The seeded position keeps the odd cursor as given.
        QTest::newRow("cursor 1,000,001 starts at 520,000")
            << quint64(2000000) << quint64(1000001) << 10 << quint64(520000) << quint64(2000000)
            << quint64(1000001);
        QTest::newRow("odd data: the last byte is copied")
            << quint64(2000001) << quint64(1000000) << 10 << quint64(520000) << quint64(2000001)
            << quint64(1000000);
        // The inspected position moves back to the real end at 2,000,000 although the cursor was
        // at 5,000,000. A result is still returned, but with nothing to copy.
        QTest::newRow("source shorter than the slice start")
            << quint64(2000000) << quint64(5000000) << 10 << quint64(4520000) << quint64(2000000)
            << quint64(5000000);
    }

    void deltaSlices()
    {
        QFETCH(quint64, dataBytes);
        QFETCH(quint64, cursor);
        QFETCH(int, window);
        QFETCH(quint64, sliceStart);
        QFETCH(quint64, newInspected);
        QFETCH(quint64, seeded);

        QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral("system.wav"));
        const QString into = dir.filePath(QStringLiteral("system-delta.wav"));
        // The long tracks reach 144 MB, so they are written sparsely. Short ones get counting
        // data, where a copy from a wrong offset can be noticed.
        const bool sparse = dataBytes > 10000000;
        if (sparse)
            TrackFiles::writeSparseTrack(source, dataBytes, "tail");
        else
            TrackFiles::writeBytes(source,
                                   TrackFiles::header(48000, 1, 16, quint32(dataBytes))
                                       + TrackFiles::countingData(0, qsizetype(dataBytes)));
        TrackFiles::writeBytes(into, "stale");

        const auto result =
            LiveTranscriptSource::extractDeltaWAV(source, into, cursor, 5.0, window);
        QVERIFY(result);
        QCOMPARE(result->sliceStartByte, sliceStart);
        QCOMPARE(result->newInspectedDataBytes, newInspected);
        QCOMPARE(result->byteRate, quint32(96000));
        QCOMPARE(result->seededStartByte, seeded);
        QCOMPARE(result->sliceStartSec(), double(sliceStart) / 96000.0);

        QFile out(into);
        QVERIFY(out.open(QIODevice::ReadOnly));
        // A slice that starts past the end still succeeds and replaces the stale content with an
        // empty file, without even a header.
        if (sliceStart >= dataBytes) {
            QCOMPARE(out.size(), qint64(0));
            return;
        }
        // The output is a 44-byte header plus the copied bytes. Only its two size fields are new:
        // the RIFF size at 4, which leaves out the first 8 bytes of the file, and the data size at
        // 40. The 32 bytes between them must match the source header.
        const quint64 copied = newInspected - sliceStart;
        QCOMPARE(out.size(), qint64(44 + copied));
        const QByteArray header = out.read(44);
        const QByteArray sourceHeader = TrackFiles::header(48000, 1, 16, quint32(dataBytes));
        QCOMPARE(header.left(4), sourceHeader.left(4));
        QCOMPARE(header.mid(4, 4), le(quint32(44 + copied - 8), 4));
        QCOMPARE(header.mid(8, 32), sourceHeader.mid(8, 32));
        QCOMPARE(header.mid(40, 4), le(quint32(copied), 4));
        // Slices can exceed 58 MB, so besides the total size only the first and last 16 data bytes
        // are compared.
        const qsizetype edge = 16;
        QCOMPARE(out.read(edge), TrackFiles::dataBytes(source, sliceStart, edge));
        QVERIFY(out.seek(out.size() - edge));
        QCOMPARE(out.read(edge), TrackFiles::dataBytes(source, newInspected - edge, edge));
    }

    // No result is returned for a missing track, but the output is emptied, so content from an
    // earlier delta cannot be taken for new audio.
    void deltaOfAMissingTrackIsAnEmptyFile()
    {
        QTemporaryDir dir;
        const QString into = dir.filePath(QStringLiteral("mic-delta.wav"));
        TrackFiles::writeBytes(into, "stale");
        QVERIFY(!LiveTranscriptSource::extractDeltaWAV(dir.filePath(QStringLiteral("mic.wav")),
                                                       into, 0, 5.0, 10));
        QCOMPARE(readAll(into), QByteArray());
        QVERIFY(QFile::exists(into));
    }

    void deltaBeyondOneWavFileWritesNothing()
    {
        // 5 GiB of sparse data: the 32-bit size fields could only hold it wrapped.
        QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral("mic.wav"));
        const QString into = dir.filePath(QStringLiteral("mic-delta.wav"));
        TrackFiles::writeSparseTrack(source, quint64(5) << 30);
        TrackFiles::writeBytes(into, "stale");
        LogCapture logs;
        // The cursor is 1 because 0 would seed at most 10 minutes before the end, about 57.6 MB,
        // which fits. With no overlap, this slice covers practically the whole 5 GiB, more than
        // the 4,294,967,295 a 32-bit field can hold.
        QVERIFY(!LiveTranscriptSource::extractDeltaWAV(source, into, 1, 0.0, 10, std::nullopt,
                                                       &lcTestSource()));
        QCOMPARE(readAll(into), QByteArray("stale"));
        QCOMPARE(logs.messages(QStringLiteral("TestSource")).size(), 1);
    }

    void silence_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<quint64>("sparseZeros"); // data bytes of a sparse track instead
        QTest::addColumn<bool>("silent");

        const QByteArray list = "LIST" + le(4, 4) + "INFO";
        // The LIST chunk brings this file to 56 bytes, so it is more than a bare 44-byte header.
        // With a readable layout and no PCM it counts as silent, whereas the header-only track in
        // inspects does not.
        QTest::newRow("empty data region")
            << "RIFF" + le(48, 4) + "WAVE" + fmtChunk(96000, 2) + list + "data" + le(0, 4)
            << quint64(0) << true;
        QByteArray lastByte = TrackFiles::header(48000, 1, 16, 3000) + QByteArray(3000, '\0');
        lastByte[lastByte.size() - 1] = 1;
        QTest::newRow("one non-zero byte at the very end") << lastByte << quint64(0) << false;
        // The data is all zeros, but without a format the answer must be false: silence is
        // reported only for a track that could be parsed.
        QTest::newRow("no fmt tag in the first 4,096 bytes")
            << "RIFF" + le(0, 4) + "WAVE" + "data" + le(5000, 4) + QByteArray(5000, '\0')
            << quint64(0) << false;
        QTest::newRow("20 MB of zeros") << QByteArray() << quint64(20000000) << true;
        QTest::newRow("zeros but one byte in the third MiB") << QByteArray() << quint64(0) << false;
    }

    void silence()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(quint64, sparseZeros);
        QFETCH(bool, silent);

        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("delta.wav"));
        // A row with neither bytes nor sparseZeros selects the middle case: a sparse 3 MiB track
        // whose tail is a single 1 followed by 1 MiB of zeros.
        if (sparseZeros)
            TrackFiles::writeSparseTrack(file, sparseZeros);
        else if (bytes.isEmpty())
            TrackFiles::writeSparseTrack(file, 3 << 20,
                                         QByteArray(1, '\1') + QByteArray(1 << 20, '\0'));
        else
            TrackFiles::writeBytes(file, bytes);
        QCOMPARE(LiveTranscriptSource::hasDeterministicallySilentPCM(file), silent);
    }

    void extractsBlockAlignedRanges_data()
    {
        QTest::addColumn<quint64>("from");
        QTest::addColumn<quint64>("to");
        QTest::addColumn<bool>("written");
        QTest::addColumn<quint64>("sliceStart");
        QTest::addColumn<quint64>("length");

        // Both ends are rounded down to a block: 3 becomes 2 and 11 becomes 10. The end is
        // exclusive, so 8 bytes are copied, the last one at offset 9.
        QTest::newRow("3 to 11 writes 2 to 9")
            << quint64(3) << quint64(11) << true << quint64(2) << quint64(8);
        // The end is limited to the 2,001 data bytes and then rounded down to 2,000. Unlike a
        // delta, a range never includes the incomplete last block.
        QTest::newRow("end beyond the data")
            << quint64(1000) << quint64(1 << 30) << true << quint64(1000) << quint64(1000);
        // 4 and 5 both round down to 4, so the range is empty and the output must stay as it was.
        QTest::newRow("start and end in one block")
            << quint64(4) << quint64(5) << false << quint64(0) << quint64(0);
        QTest::newRow("start past the data")
            << quint64(3000) << quint64(4000) << false << quint64(0) << quint64(0);
    }

    void extractsBlockAlignedRanges()
    {
        QFETCH(quint64, from);
        QFETCH(quint64, to);
        QFETCH(bool, written);
        QFETCH(quint64, sliceStart);
        QFETCH(quint64, length);

        QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral("mic.wav"));
        const QString into = dir.filePath(QStringLiteral("slice.wav"));
        // 2,001 data bytes: the last block is incomplete.
        TrackFiles::writeBytes(
            source, TrackFiles::header(48000, 1, 16, 2000) + TrackFiles::countingData(0, 2001));
        TrackFiles::writeBytes(into, "stale");
        const auto result = LiveTranscriptSource::extractWAVByteRange(source, into, from, to);
        QCOMPARE(result.has_value(), written);
        if (!written) {
            QCOMPARE(readAll(into), QByteArray("stale"));
            return;
        }
        QCOMPARE(result->sliceStartByte, sliceStart);
        QCOMPARE(result->actualLenBytes, length);
        QCOMPARE(result->byteRate, quint32(96000));
        const QByteArray out = readAll(into);
        QCOMPARE(out.size(), qsizetype(44 + length));
        QCOMPARE(out.left(4), QByteArray("RIFF"));
        QCOMPARE(out.mid(4, 4), le(quint32(36 + length), 4));
        QCOMPARE(out.mid(8, 32), TrackFiles::header(48000, 1, 16, 0).mid(8, 32));
        QCOMPARE(out.mid(40, 4), le(quint32(length), 4));
        QCOMPARE(out.mid(44), TrackFiles::countingData(sliceStart, qsizetype(length)));
    }

    void throwsWhenTheFileCannotBeRead()
    {
        QTemporaryDir dir;
        // A symbolic link loop: its attributes cannot be read, even by root.
        const QString loop = dir.filePath(QStringLiteral("loop.wav"));
        // QFile::link takes the target first and the link name second. The first link may point to
        // a name that does not exist yet, and the second closes the loop.
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("other.wav")), loop));
        QVERIFY(QFile::link(loop, dir.filePath(QStringLiteral("other.wav"))));
        QVERIFY_THROWS_EXCEPTION(std::system_error, LiveTranscriptSource::inspectWAV(loop));
        QVERIFY_THROWS_EXCEPTION(
            std::system_error,
            LiveTranscriptSource::extractWAVByteRange(loop, dir.filePath("out.wav"), 0, 10));
        // A file that is merely absent gives an empty result, not an exception, so callers can
        // tell "not there yet" from a real read error.
        QVERIFY(!LiveTranscriptSource::inspectWAV(dir.filePath(QStringLiteral("none.wav"))));
    }
};

QTEST_GUILESS_MAIN(LiveTranscriptSourceTest)
#include "tst_LiveTranscriptSource.moc"
