/*
 * Checks how a voice sample and its JSON marker are saved, read back, replaced and cleared, using
 * real files in a temporary folder. A fresh store object is built for nearly every call, so what
 * one call sees of an earlier one can only come from disk. Small builders assemble WAV files byte
 * by byte to give the reader input that save() would not produce. Failures are injected by handing
 * the store a file layer that refuses chosen operations, after which the tests compare the bytes
 * left on disk with those from before.
 */
#include "LogCapture.h"
#include "speakers/VoiceEnrollmentStore.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <cmath>

using namespace quenrow;
using StoreError = VoiceEnrollmentStore::StoreError;

namespace {

// Fails the calls a test names, with a fixed text.
class FailingFiles : public VoiceEnrollmentFiles
{
public:
    // Empty means that removals go through to the base class.
    QString failRemoveOf; // file name
    bool failWrite = false;

    // The result is an error text, and the tests expect it to come back unchanged as the
    // description of the store's error.
    QString remove(const QString &path) override
    {
        // The slash makes the match cover the whole file name: "enrollment.wav" does not match
        // "enrollment.wav.new", so a temporary file beside the sample can still be removed.
        if (!failRemoveOf.isEmpty() && path.endsWith(u'/' + failRemoveOf))
            return QStringLiteral("Input/output error");
        return VoiceEnrollmentFiles::remove(path);
    }
    QString write(const QString &path, const QByteArray &data) override
    {
        if (failWrite) {
            // Half a file, as a full disk leaves it.
            VoiceEnrollmentFiles::write(path, data.left(data.size() / 2));
            return QStringLiteral("No space left on device");
        }
        return VoiceEnrollmentFiles::write(path, data);
    }
};

// Builds a sine wave with a peak of 0.8, which stays inside the -1 to 1 range and so survives
// 16-bit storage without clipping. The values depend only on the index, so repeated calls agree,
// and a count of 0 gives the empty sample that the bad-argument rows need.
std::vector<float> ramp(std::size_t count)
{
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i)
        samples[i] = float(std::sin(double(i) * 0.01) * 0.8);
    return samples;
}

// A file that cannot be opened reads as empty bytes, so a comparison with earlier non-empty
// content also catches a file that has vanished.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // QVERIFY returns only from this helper: a failed open is recorded against the test, but the
    // calling test function carries on. Truncating matters because the new bytes may be shorter
    // than the file they replace.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

QByteArray chunk(const char *id, const QByteArray &body)
{
    QByteArray result(id, 4);
    // The size is little-endian, and only its low two bytes are filled in, so a body must stay
    // below 65536 bytes. A 16-byte body gives 10 00 00 00 in hex.
    result.append(char(body.size() & 0xff)).append(char((body.size() >> 8) & 0xff));
    result.append(char(0)).append(char(0));
    result.append(body);
    // RIFF chunks start on even offsets. The padding byte is not counted in the size written
    // above, so a reader has to skip it on its own account.
    if (body.size() % 2)
        result.append(char(0));
    return result;
}

// Describes 16-bit PCM at 48000 Hz; the byte rate and frame size follow from the channel count.
// Mono gives 96000 bytes a second and 2 bytes a frame, stereo 192000 and 4.
QByteArray fmtBody(quint16 channels)
{
    QByteArray body(16, 0);
    qToLittleEndian<quint16>(1, body.data());
    qToLittleEndian<quint16>(channels, body.data() + 2);
    qToLittleEndian<quint32>(48000, body.data() + 4);
    qToLittleEndian<quint32>(48000 * 2 * channels, body.data() + 8);
    qToLittleEndian<quint16>(2 * channels, body.data() + 12);
    qToLittleEndian<quint16>(16, body.data() + 14);
    return body;
}

QByteArray wave(const QList<QByteArray> &chunks)
{
    QByteArray body("WAVE");
    for (const QByteArray &c : chunks)
        body.append(c);
    QByteArray result("RIFF");
    QByteArray size(4, 0);
    // The RIFF size leaves out the eight bytes of "RIFF" and the size field itself. A 16-byte
    // format chunk and 8 bytes of data give 4 + 24 + 16 = 44.
    qToLittleEndian<quint32>(quint32(body.size()), size.data());
    return result + size + body;
}

} // namespace

class TestVoiceEnrollmentStore : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_root;
    QString m_folder;
    // Goes up before each test function and each data row, so no two of them share a folder and
    // leftovers cannot leak between them.
    int m_folders = 0;

    // The folder is copied into the lambda, so a store keeps pointing at the folder that was
    // current when it was built. Passing a files object replaces the store's disk access, which is
    // how failures get in.
    VoiceEnrollmentStore store(std::shared_ptr<VoiceEnrollmentFiles> files = {}) const
    {
        const QString folder = m_folder;
        return VoiceEnrollmentStore([folder]() -> Result<QString, QString> { return folder; },
                                    std::move(files));
    }
    QString sampleFile() const { return m_folder + QStringLiteral("/enrollment.wav"); }
    QString markerFile() const
    {
        return m_folder + QStringLiteral("/.quenrow-voice-enrollment-complete.json");
    }

private Q_SLOTS:
    // Qt Test calls this before each test function and data row. The folder is only named here,
    // not created, so the first save has to make it.
    void init()
    {
        m_folder =
            m_root.path() + QStringLiteral("/voice-enrollment-") + QString::number(++m_folders);
    }

    void savedSampleReadsBack()
    {
        test::LogCapture log;
        // At 48000 Hz, 576000 samples last exactly 12 seconds, the length later expected in the
        // marker, the log line and the output of soxi.
        const std::vector<float> samples = ramp(576000);
        QVERIFY(store().save(samples, 48000).ok());
        QVERIFY(store().hasEnrollment());
        QVERIFY(!QFile::exists(sampleFile() + QStringLiteral(".new")));

        const auto loaded = store().loadAudio();
        QVERIFY(loaded.ok() && loaded.value());
        QCOMPARE(loaded.value()->size(), samples.size());
        float worst = 0;
        for (std::size_t i = 0; i < samples.size(); ++i)
            worst = std::max(worst, std::abs((*loaded.value())[i] - samples[i]));
        // Samples go through 16-bit integers, so they come back rounded. One integer step, 1/32767
        // or about 0.00003, is the largest error allowed for any sample.
        QVERIFY2(worst <= 1.0f / 32767.0f, qPrintable(QString::number(worst)));

        const QByteArray marker = readAll(markerFile());
        const QList<QByteArray> keys {"\"enrolledAt\"", "\"formatVersion\"", "\"sampleRate\"",
                                      "\"sampleSeconds\""};
        // Checks presence and alphabetical order together: a missing key gives -1, which is never
        // greater than the previous position, not even for the first key.
        qsizetype previous = -1;
        for (const QByteArray &key : keys) {
            const qsizetype at = marker.indexOf(key);
            QVERIFY2(at > previous, key.constData());
            previous = at;
        }
        const auto read = store().loadMarker();
        QVERIFY(read);
        QCOMPARE(read->formatVersion, 1);
        QCOMPARE(read->sampleRate, 48000.0);
        QCOMPARE(read->sampleSeconds, 12.0);
        QVERIFY(std::abs(read->enrolledAt.secsTo(QDateTime::currentDateTimeUtc())) < 60);
        // The enrollment time is kept in whole seconds.
        QCOMPARE(read->enrolledAt.time().msec(), 0);
        QVERIFY(log.contains("VoiceEnrollmentStore",
                             "voice enrollment saved: 12.000000s @ 48000.000000 Hz"));

        // Reading the header with an outside tool is an extra check. Without soxi the test ends
        // here and still counts as passed.
        if (QStandardPaths::findExecutable(QStringLiteral("soxi")).isEmpty())
            return;
        QProcess soxi;
        soxi.start(QStringLiteral("soxi"), {sampleFile()});
        QVERIFY(soxi.waitForFinished(30000));
        const QString info = QString::fromUtf8(soxi.readAllStandardOutput());
        QVERIFY2(info.contains(QStringLiteral("Channels       : 1")), qPrintable(info));
        QVERIFY(info.contains(QStringLiteral("Sample Rate    : 48000")));
        QVERIFY(info.contains(QStringLiteral("16-bit")));
        QVERIFY(info.contains(QStringLiteral("576000 samples")));
    }

    void badArgumentsTouchNothing_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<double>("rate");
        QTest::addColumn<QString>("description");
        QTest::newRow("empty") << 0 << 48000.0 << "Enrollment sample was empty.";
        // Both arguments are bad here, and the expected text pins the order of the checks:
        // emptiness is reported before the rate.
        QTest::newRow("empty at rate 0") << 0 << 0.0 << "Enrollment sample was empty.";
        QTest::newRow("rate 0") << 10 << 0.0 << "Enrollment sample rate must be positive.";
        QTest::newRow("rate -1") << 10 << -1.0 << "Enrollment sample rate must be positive.";
        // NaN compares false with everything, so a check written as "rate <= 0" would let it
        // through; this row guards against that.
        QTest::newRow("rate NaN") << 10 << double(NAN)
                                  << "Enrollment sample rate must be positive.";
    }

    void badArgumentsTouchNothing()
    {
        QFETCH(int, count);
        QFETCH(double, rate);
        QFETCH(QString, description);
        // A valid enrollment has to exist first, or there would be nothing to show that the
        // rejected save left the old files alone.
        QVERIFY(store().save(ramp(100), 48000).ok());
        const QByteArray before = readAll(sampleFile()) + readAll(markerFile());
        const auto saved = store().save(ramp(std::size_t(count)), rate);
        QVERIFY(!saved.ok());
        QCOMPARE(saved.error().description(), description);
        QCOMPARE(readAll(sampleFile()) + readAll(markerFile()), before);
    }

    // The steps share one folder and build on each other: the marker is damaged first, then the
    // sample is replaced twice more, then removed.
    void filesOnDiskAreCheckedWhenRead()
    {
        test::LogCapture log;
        QVERIFY(store().save(ramp(480), 48000).ok());

        writeAll(markerFile(), "{ not json");
        // Whether an enrollment exists does not depend on the marker being readable. A damaged
        // marker yields no marker data and a log line, while the audio still loads.
        QVERIFY(store().hasEnrollment());
        QVERIFY(!store().loadMarker());
        QVERIFY(!log.messages("VoiceEnrollmentStore")
                     .filter(QStringLiteral("voice-enrollment marker unreadable: "))
                     .isEmpty());
        QVERIFY(store().loadAudio().ok());

        // This is valid JSON, but without formatVersion and sampleSeconds it must not be accepted
        // as a marker.
        writeAll(markerFile(), R"({"enrolledAt": "2026-03-01T10:20:30Z", "sampleRate": 48000})");
        QVERIFY(!store().loadMarker());

        // Another chunk before the data, as other writers put one.
        QByteArray samples(8, 0);
        // Full scale in both directions: 32767 and -32767 have to come back as exactly 1.0 and
        // -1.0, which fixes the divisor at 32767. The other two samples stay zero.
        qToLittleEndian<qint16>(32767, samples.data());
        qToLittleEndian<qint16>(-32767, samples.data() + 2);
        writeAll(sampleFile(),
                 wave({chunk("fmt ", fmtBody(1)), chunk("LIST", "INFOISFT\x03\0\0\0ab"),
                       chunk("data", samples)}));
        const auto loaded = store().loadAudio();
        QVERIFY(loaded.ok() && loaded.value());
        QCOMPARE(*loaded.value(), (std::vector<float> {1.0f, -1.0f, 0.0f, 0.0f}));

        // The same eight data bytes now claim two channels. The reader must refuse them instead of
        // mixing down or reading the channels as one stream.
        writeAll(sampleFile(), wave({chunk("fmt ", fmtBody(2)), chunk("data", samples)}));
        const auto stereo = store().loadAudio();
        QVERIFY(!stereo.ok());
        QCOMPARE(stereo.error().description(),
                 QStringLiteral("Enrollment audio must be mono; got 2 channels."));

        // There is no format or data chunk to read, so loading is an error, unlike the missing
        // file below, which is a success without a value.
        writeAll(sampleFile(), "RIFF\x04\0\0\0WAVE");
        QVERIFY(!store().loadAudio().ok());

        QVERIFY(QFile::remove(sampleFile()));
        QVERIFY(!store().hasEnrollment());
        QVERIFY(!store().loadMarker());
        const auto none = store().loadAudio();
        QVERIFY(none.ok() && !none.value());
    }

    void failedRemovalsKeepTheEnrollment_data()
    {
        QTest::addColumn<QString>("failing");
        QTest::newRow("marker") << ".quenrow-voice-enrollment-complete.json";
        QTest::newRow("sample") << "enrollment.wav";
    }

    void failedRemovalsKeepTheEnrollment()
    {
        QFETCH(QString, failing);
        QVERIFY(store().save(ramp(480), 48000).ok());
        const QByteArray sample = readAll(sampleFile());
        const QByteArray marker = readAll(markerFile());

        auto files = std::make_shared<FailingFiles>();
        files->failRemoveOf = failing;
        // Saving is tried only with the marker stuck. The store must then stop before it touches
        // the sample; the new take is twice as long, so any overwrite would change the bytes
        // compared here.
        if (failing.endsWith(u".json")) {
            const auto saved = store(files).save(ramp(960), 48000);
            QVERIFY(!saved.ok());
            QCOMPARE(saved.error().description(), QStringLiteral("Input/output error"));
            QCOMPARE(readAll(sampleFile()), sample);
            QCOMPARE(readAll(markerFile()), marker);
        }
        // With the marker stuck nothing is removed and the enrollment stays valid. With the sample
        // stuck the marker is already gone, so the audio file remains but no longer counts as an
        // enrollment.
        const auto cleared = store(files).clear();
        QVERIFY(!cleared.ok());
        QCOMPARE(cleared.error().description(), QStringLiteral("Input/output error"));
        // The sample goes second: a failure there leaves it, unvouched.
        QCOMPARE(store().hasEnrollment(), failing.endsWith(u".json"));
        QVERIFY(QFile::exists(sampleFile()));
    }

    void failedWriteKeepsTheOldEnrollment()
    {
        QVERIFY(store().save(ramp(480), 48000).ok());
        const QByteArray sample = readAll(sampleFile());
        const QByteArray marker = readAll(markerFile());
        auto files = std::make_shared<FailingFiles>();
        files->failWrite = true;
        const auto saved = store(files).save(ramp(960), 48000);
        QVERIFY(!saved.ok());
        QCOMPARE(saved.error().description(), QStringLiteral("No space left on device"));
        QVERIFY(store().hasEnrollment());
        QCOMPARE(readAll(sampleFile()), sample);
        QCOMPARE(readAll(markerFile()), marker);
        // The failing write leaves half a file behind, and the store has to clean that up as well
        // as report the error.
        QVERIFY(!QFile::exists(sampleFile() + QStringLiteral(".new")));
    }

    void clearRemovesBothAndForgivesMissingFiles()
    {
        test::LogCapture log;
        QVERIFY(store().clear().ok()); // folder never made
        QVERIFY(store().save(ramp(480), 48000).ok());
        QVERIFY(store().clear().ok());
        QVERIFY(!QFile::exists(sampleFile()));
        QVERIFY(!QFile::exists(markerFile()));
        QVERIFY(!store().hasEnrollment());
        // Both clears count, including the first one, which found nothing to remove.
        QCOMPARE(
            log.messages("VoiceEnrollmentStore").count(QStringLiteral("voice enrollment cleared")),
            2);
    }

    // When the folder cannot be worked out, reading and clearing behave as if nobody had enrolled.
    // Only save() passes the error on, since there the user's recording would be lost.
    void unresolvableFolderMeansNoEnrollment()
    {
        const VoiceEnrollmentStore broken([]() -> Result<QString, QString> {
            return Failure {QStringLiteral("Permission denied")};
        });
        QVERIFY(!broken.hasEnrollment());
        QVERIFY(!broken.loadMarker());
        const auto audio = broken.loadAudio();
        QVERIFY(audio.ok() && !audio.value());
        QVERIFY(broken.clear().ok());
        const auto saved = broken.save(ramp(10), 48000);
        QVERIFY(!saved.ok());
        QCOMPARE(saved.error().description(), QStringLiteral("Permission denied"));
    }
};

// A core application is enough, as no widgets are used. The moc include that follows is needed
// because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestVoiceEnrollmentStore)
#include "tst_VoiceEnrollmentStore.moc"
