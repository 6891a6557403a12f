/*
 * Checks that a voice sample saved to the enrollment store and loaded again leads the speaker
 * tracker to the same enrollment result as the sample kept in memory. The sample is built from a
 * WAV file, saved, loaded and compared with a 16-bit rounding computed here. Both vectors then go
 * through one diarizer engine, each in a tracker of its own, and the log lines and enrollment
 * flags of the two starts must match.
 */
#include "LogCapture.h"
#include "TaskResult.h"
#include "TestPaths.h"
#include "platform/speech/OnDeviceDiarizerEngine.h"
#include "speakers/SpeakerTracker.h"
#include "speakers/VoiceEnrollmentStore.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <cmath>

using namespace quenrow;

namespace {

const QString fixtureDir = quenrow::test::fixturesDir() + QStringLiteral("/speech/sortformer");

// Twelve seconds of the diarizer fixture's voices at 48 kHz, louder, as a microphone
// take would hand them to the store.
std::vector<float> take()
{
    QFile file(fixtureDir + QStringLiteral("/input.wav"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    const qsizetype data = bytes.indexOf("data");
    std::vector<float> voice;
    // Skips the four letters of the chunk name and its four-byte size, then moves on by one 16-bit
    // sample while reading a pair, so 192000 steps give the 576000 values.
    for (qsizetype at = data + 8; at + 3 < bytes.size() && voice.size() < 576000; at += 2) {
        const float a = qFromLittleEndian<qint16>(bytes.constData() + at) / 32768.0f * 4;
        const float b = qFromLittleEndian<qint16>(bytes.constData() + at + 2) / 32768.0f * 4;
        // Each pair yields three values on the line from a to b: 0 and 0.3 give 0, 0.1 and 0.2,
        // and the next step begins at 0.3. The clamp leaves room above full scale, which the
        // 16-bit rounding then cuts off.
        for (int k = 0; k < 3; ++k)
            voice.push_back(std::clamp(a + (b - a) * float(k) / 3, -1.2f, 1.2f));
    }
    return voice;
}

// What 16-bit storage makes of a sample.
std::vector<float> sixteenBit(const std::vector<float> &samples)
{
    std::vector<float> stored;
    stored.reserve(samples.size());
    // 1.2 is clipped to 1.0 and stays 1.0; 0.5 becomes 16384 steps and comes back as about
    // 0.500015.
    for (const float sample : samples)
        stored.push_back(float(std::lround(std::clamp(sample, -1.0f, 1.0f) * 32767.0f)) / 32767.0f);
    return stored;
}

// The enrollment lines of one tracker's start.
QStringList bind(OnDeviceDiarizerEngine &engine, std::vector<float> samples)
{
    // Has to exist before the tracker starts, or the lines of the start would be missed.
    test::LogCapture log;
    SpeakerTracker::Services services;
    services.engine = &engine;
    services.modelInstalled = [] { return true; };
    services.modelFile = []() -> Result<QString, QString> {
        return fixtureDir + QStringLiteral("/tiny-sortformer.nemo");
    };
    SpeakerTracker tracker(services);
    const auto started = test::waitForResult(tracker.start(std::move(samples)));
    if (!started.ok())
        return {QStringLiteral("start failed: ") + started.error().description()};
    QStringList lines = log.messages(QStringLiteral("SpeakerTracker"))
                            .filter(QRegularExpression(QStringLiteral("^(Voice enrollment|"
                                                                      "SpeakerTracker started)")));
    lines << QStringLiteral("active=%1 bindFailed=%2")
                 .arg(tracker.hasActiveEnrollment())
                 .arg(tracker.enrollmentBindFailed());
    tracker.stop();
    return lines;
}

} // namespace

// A sample that went through the store binds as the take itself would.
class tst_VoiceEnrollmentBinding : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void storedSampleBindsLikeTheTake()
    {
        const std::vector<float> voice = take();
        QCOMPARE(voice.size(), size_t(576000));
        QTemporaryDir folder;
        const VoiceEnrollmentStore store(
            [&folder]() -> Result<QString, QString> { return folder.path(); });
        QVERIFY(store.save(voice, 48000).ok());
        const auto loaded = store.loadAudio();
        QVERIFY(loaded.ok() && loaded.value());
        const std::vector<float> direct = sixteenBit(voice);
        QCOMPARE(*loaded.value(), direct);

        OnDeviceDiarizerEngine engine(2);
        const QStringList fromStore = bind(engine, *loaded.value());
        const QStringList fromTake = bind(engine, direct);
        QVERIFY2(fromStore.filter(QStringLiteral("Voice enrollment failed")).isEmpty(),
                 qPrintable(fromStore.join(u'|')));
        // One of the two outcomes must be logged, and just once; without this, two starts that
        // failed alike would pass the comparison below.
        QVERIFY2(fromStore
                         .filter(QRegularExpression(QStringLiteral(
                             "^Voice enrollment (bound to Sortformer slot \\d|sample "
                             "rejected by Sortformer)")))
                         .size()
                     == 1,
                 qPrintable(fromStore.join(u'|')));
        QCOMPARE(fromStore, fromTake);
    }
};

QTEST_GUILESS_MAIN(tst_VoiceEnrollmentBinding)
#include "tst_VoiceEnrollmentBinding.moc"
