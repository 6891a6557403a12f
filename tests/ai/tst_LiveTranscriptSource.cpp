/*
 * Builds small WAV files byte by byte and checks what LiveTranscriptSource finds in them and cuts
 * out of them. Each run writes its source into a temporary directory of its own, so no row sees
 * another's files. One table covers the layout of whole and damaged headers, a second the rounding
 * of a byte range to whole blocks. The last test covers files that cannot be read.
 */
#include "LogCapture.h"
#include "TrackFiles.h"
#include "ai/LiveTranscriptSource.h"
#include "base/Logging.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <system_error>

using namespace quenrow;
using quenrow::test::LogCapture;
using quenrow::test::TrackFiles;

// Passed to extractWAVByteRange so that its messages can be picked out of the log by this name.
QUENROW_LOGGING_CATEGORY(lcTestSource, "TestSource")

namespace {

// Little-endian bytes, lowest first, as RIFF fields need: le(96000, 4) gives 00 77 01 00.
QByteArray le(quint32 value, int width)
{
    QByteArray bytes;
    for (int i = 0; i < width; ++i)
        bytes.append(char((value >> (8 * i)) & 0xff));
    return bytes;
}

// A 24-byte PCM chunk, mono and 16 bits. The sample rate is derived, so 96000 and 2 give 48000;
// blockAlign must not be zero here, as it divides.
QByteArray fmtChunk(quint32 byteRate, quint16 blockAlign)
{
    return "fmt " + le(16, 4) + le(1, 2) + le(1, 2) + le(byteRate / blockAlign, 4) + le(byteRate, 4)
        + le(blockAlign, 2) + le(16, 2);
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    // A file that won't open gives empty bytes, which no test here expects, so it shows up as a
    // failed comparison.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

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

        const QByteArray track = TrackFiles::header(48000, 1, 16, 10) + QByteArray(10, 'x');
        QTest::newRow("track file") << track << true << quint64(44) << quint64(10) << "";
        QTest::newRow("header only, 44 bytes")
            << TrackFiles::header(48000, 1, 16, 0) << false << quint64(0) << quint64(0) << "";
        // Three bytes are one whole 2-byte block and a half. Inspection reports them all; rounding
        // is left to the extraction.
        QTest::newRow("odd data length is not cut") << TrackFiles::header(48000, 1, 16, 0) + "abc"
                                                    << true << quint64(44) << quint64(3) << "";
        // A LIST chunk before fmt whose payload spells "data": the first occurrence wins.
        const QByteArray list = "LIST" + le(8, 4) + "xxdatayy";
        // The tag inside LIST sits at 12 + 8 + 2 = 22, so data starts at 30. The file is 64 bytes
        // long, which leaves 34, although the real chunk holds only 4.
        QTest::newRow("first data tag wins")
            << "RIFF" + le(0, 4) + "WAVE" + list + fmtChunk(96000, 2) + "data" + le(4, 4) + "PCM!"
            << true << quint64(30) << quint64(34) << "";
        QTest::newRow("no fmt tag")
            << "RIFF" + le(0, 4) + "WAVE" + "data" + le(40, 4) + QByteArray(40, 'x') << false
            << quint64(0) << quint64(0) << "extractWAVByteRange: missing data/fmt markers";
        // Here data stands before fmt, so both tags are found and the failure is the cut itself:
        // 14 bytes end halfway through the sample rate.
        QByteArray cutFmt = "RIFF" + le(0, 4) + "WAVE" + "data" + le(40, 4) + QByteArray(40, 'x');
        cutFmt += fmtChunk(96000, 2).left(14);
        QTest::newRow("fmt tag 14 bytes before the end")
            << cutFmt << false << quint64(0) << quint64(0)
            << "extractWAVByteRange: fmt chunk truncated";
        // The first 20 bytes of the chunk end after the byte rate, so the next field, the block
        // alignment, can be replaced by zero. This refusal logs nothing.
        QTest::newRow("zero block alignment") << "RIFF" + le(0, 4) + "WAVE"
                + fmtChunk(96000, 2).left(20) + le(0, 2) + le(16, 2) + "data" + le(4, 4) + "abcd"
                                              << false << quint64(0) << quint64(0) << "";
        // The first "data" lies 5 bytes before the end of the 4,096 bytes read, so its
        // header would reach past them.
        QByteArray late = "RIFF" + le(0, 4) + "WAVE" + fmtChunk(96000, 2);
        // With 36 bytes so far, the junk payload is 4047 bytes and ends at 4091. The data tag
        // starts there, and its 8-byte header would run to 4099.
        late += "junk" + le(4096 - 5 - 8 - late.size(), 4);
        late += QByteArray(4096 - 5 - late.size(), 'z');
        late += "data" + le(400, 4) + QByteArray(400, 'x');
        QTest::newRow("data tag near the end of the bytes read")
            << late << false << quint64(0) << quint64(0)
            << "extractWAVByteRange: missing data/fmt markers";
    }

    void inspects()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, usable);
        QFETCH(quint64, dataStart);
        QFETCH(quint64, available);
        QFETCH(QString, logged);

        QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral("mic.wav"));
        const QString into = dir.filePath(QStringLiteral("slice.wav"));
        TrackFiles::writeBytes(source, bytes);
        const auto layout = LiveTranscriptSource::inspectWAV(source);
        QCOMPARE(layout.has_value(), usable);
        if (layout) {
            QCOMPARE(layout->dataStartOffset, dataStart);
            QCOMPARE(layout->dataBytesAvailable, available);
            QCOMPARE(layout->byteRate, quint32(96000));
            QCOMPARE(layout->blockAlign, quint16(2));
            return;
        }
        // Capture starts after inspectWAV, so the lines compared come from the extraction alone.
        LogCapture logs;
        QVERIFY(!LiveTranscriptSource::extractWAVByteRange(source, into, 0, 1000, &lcTestSource()));
        QVERIFY(!QFile::exists(into));
        const QStringList lines = logs.messages(QStringLiteral("TestSource"));
        QCOMPARE(lines, logged.isEmpty() ? QStringList() : QStringList {logged});
    }

    void extractsBlockAlignedRanges_data()
    {
        QTest::addColumn<quint64>("from");
        QTest::addColumn<quint64>("to");
        QTest::addColumn<bool>("written");
        QTest::addColumn<quint64>("sliceStart");
        QTest::addColumn<quint64>("length");

        // Blocks are 2 bytes and both ends round down: 3 becomes 2 and 11 becomes 10. The end is
        // exclusive, so 8 bytes are written.
        QTest::newRow("3 to 11 writes 2 to 9")
            << quint64(3) << quint64(11) << true << quint64(2) << quint64(8);
        // The end is held to the 2,001 bytes present, then rounded down to 2000, which leaves
        // 1000.
        QTest::newRow("end beyond the data")
            << quint64(1000) << quint64(1 << 30) << true << quint64(1000) << quint64(1000);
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
        // Old content in the target shows two things: a refused range leaves it alone, and a
        // written slice replaces it completely.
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
        // Bytes 8 to 39 run from WAVE to the data tag and don't depend on the length. The size
        // fields on either side do, and are checked apart.
        QCOMPARE(out.mid(8, 32), TrackFiles::header(48000, 1, 16, 0).mid(8, 32));
        QCOMPARE(out.mid(40, 4), le(quint32(length), 4));
        QCOMPARE(out.mid(44), TrackFiles::countingData(sliceStart, qsizetype(length)));
    }

    void throwsWhenTheFileCannotBeRead()
    {
        QTemporaryDir dir;
        // A symbolic link loop: its attributes cannot be read, even by root.
        const QString loop = dir.filePath(QStringLiteral("loop.wav"));
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("other.wav")), loop));
        QVERIFY(QFile::link(loop, dir.filePath(QStringLiteral("other.wav"))));
        QVERIFY_THROWS_EXCEPTION(std::system_error, LiveTranscriptSource::inspectWAV(loop));
        QVERIFY_THROWS_EXCEPTION(
            std::system_error,
            LiveTranscriptSource::extractWAVByteRange(loop, dir.filePath("out.wav"), 0, 10));
        // A missing file is no error: it gives an empty result, where the link loop throws.
        QVERIFY(!LiveTranscriptSource::inspectWAV(dir.filePath(QStringLiteral("none.wav"))));
    }
};

QTEST_GUILESS_MAIN(LiveTranscriptSourceTest)
#include "tst_LiveTranscriptSource.moc"
