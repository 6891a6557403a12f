/*
 * Damages copies of two small checkpoints and checks that CheckpointIntegrity::verify refuses each
 * with the expected reason, while intact copies pass. Each row names a fixture, a kind of damage
 * and a piece of the error text. The test reads the fixture, finds a weight through NemoArchive,
 * alters the bytes in memory, and verifies a temporary file written from them.
 */
#include "TestPaths.h"
#include "speech/CheckpointIntegrity.h"
#include "speech/NemoArchive.h"
#include "speech/SpeechModel.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <zlib.h>

using namespace quenrow::speech;

namespace {

const QString parakeetFixture =
    quenrow::test::fixturesDir() + QStringLiteral("/speech/tiny-parakeet.nemo");
const QString sortformerFixture =
    quenrow::test::fixturesDir() + QStringLiteral("/speech/sortformer/tiny-sortformer.nemo");

// A file that cannot be opened and an empty one both give an empty array, which the test checks
// for.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// File offset of the first float weight of a checkpoint.
qsizetype firstWeightOffset(const QString &path)
{
    auto archive = NemoArchive::open(path.toStdString());
    if (!archive)
        return -1;
    // Scalars are passed over by their empty shape. The offset counts from the start of the .nemo
    // file, because the caller uses it to index the bytes of the whole file.
    for (const auto &[name, tensor] : archive->tensors()) {
        if (tensor.record.type == StorageType::Float && !tensor.record.shape.empty())
            return qsizetype(tensor.fileOffset);
    }
    return -1;
}

// Writes a NaN over one weight and mends the CRC its zip entry records, as a writer
// would that saved broken weights: only the finite check can catch it.
void poisonWithValidCrc(QByteArray &nemo, qsizetype at)
{
    const quint32 nan = 0x7fc00000;
    memcpy(nemo.data() + at, &nan, 4);
    // Find the central directory record whose data holds `at`: local header offsets
    // are relative to the zip, which starts at the tar member after the first "PK\3\4".
    const qsizetype zipStart = nemo.indexOf(QByteArray("PK\x03\x04", 4));
    for (qsizetype record = nemo.indexOf(QByteArray("PK\x01\x02", 4)); record >= 0;
         record = nemo.indexOf(QByteArray("PK\x01\x02", 4), record + 4)) {
        // Starts at the highest byte and shifts it up, so the lowest ends in place: 34 12 reads as
        // 0x1234. The quint8 cast prevents sign extension.
        auto le = [&](qsizetype offset, int width) {
            quint64 value = 0;
            for (int i = width - 1; i >= 0; --i)
                value = (value << 8) | quint8(nemo[offset + i]);
            return value;
        };
        // Offset 24 is the uncompressed size, which equals the extent of the data in the file just
        // for entries stored without compression.
        const auto size = le(record + 24, 4);
        const auto local = zipStart + qsizetype(le(record + 42, 4));
        // A local header has 30 fixed bytes, then a name and an extra field whose lengths stand at
        // 26 and 28. With lengths 10 and 6 the data starts 46 bytes in.
        const auto data = local + 30 + qsizetype(le(local + 26, 2) + le(local + 28, 2));
        if (at < data || at >= data + qsizetype(size))
            continue;
        // Must run after the NaN is in place, so that the sum covers the broken weight.
        const auto crc =
            quint32(crc32_z(0, reinterpret_cast<const Bytef *>(nemo.constData() + data), size));
        memcpy(nemo.data() + record + 16, &crc, 4);
        return;
    }
    // Returns from this helper alone; the test function carries on, already marked as failed.
    QFAIL("no zip entry holds the weight");
}

} // namespace

class CheckpointIntegrityTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void damagedWeightsAreRefused_data();
    void damagedWeightsAreRefused();
};

void CheckpointIntegrityTest::damagedWeightsAreRefused_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("expectedError"); // empty: the file passes

    QTest::newRow("intact speech model") << parakeetFixture << ""
                                         << "";
    QTest::newRow("intact diarizer") << sortformerFixture << ""
                                     << "";
    QTest::newRow("speech weight byte flipped") << parakeetFixture << "flip"
                                                << "CRC-32";
    QTest::newRow("diarizer weight byte flipped") << sortformerFixture << "flip"
                                                  << "CRC-32";
    QTest::newRow("NaN weight behind a valid CRC") << parakeetFixture << "nan"
                                                   << "not finite";
}

void CheckpointIntegrityTest::damagedWeightsAreRefused()
{
    QFETCH(QString, fixture);
    QFETCH(QString, damage);
    QFETCH(QString, expectedError);

    QByteArray bytes = readAll(fixture);
    QVERIFY(!bytes.isEmpty());
    const qsizetype weight = firstWeightOffset(fixture);
    QVERIFY(weight > 0);
    // In a little-endian float this flips a middle mantissa bit: 1.0 becomes about 1.0005. The
    // weight stays finite and plausible, so the checksum has to notice.
    if (damage == u"flip")
        bytes[weight + 1] = char(bytes[weight + 1] ^ 0x10);
    else if (damage == u"nan")
        poisonWithValidCrc(bytes, weight);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("model.nemo"));
    QFile out(path);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(bytes);
    // Closing flushes the buffered bytes before verify opens the same path.
    out.close();

    const auto result = CheckpointIntegrity::verify(path.toStdString());
    if (expectedError.isEmpty()) {
        QVERIFY2(result.ok(), result.ok() ? "" : result.error().description().c_str());
        return;
    }
    QVERIFY(!result.ok());
    QVERIFY2(QString::fromStdString(result.error().description()).contains(expectedError),
             result.error().description().c_str());
    if (fixture == parakeetFixture) {
        // The reason for the pass: the ordinary load takes the damaged file without a word.
        QVERIFY(SpeechModel::load(path.toStdString()).ok());
    }
}

QTEST_GUILESS_MAIN(CheckpointIntegrityTest)
#include "tst_CheckpointIntegrity.moc"
