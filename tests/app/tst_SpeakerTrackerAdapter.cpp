/*
 * Runs the recording coordinator through speaker tracking on fake capture, from the choice to make
 * a tracker up to its teardown. The data-driven test keeps the rig's own fake trackers and checks
 * what a stored voice sample leads to. The others plug in a SpeakerTracker over a scripted engine,
 * push buffers through the fake capture and watch the monologue detector. Each test fills in the
 * rig before make() and then calls prepareSpeakerTracker(). With the scripted engine the start
 * finishes later, so those tests wait for a visible result before they go on.
 */
#include "CoordinatorRig.h"
#include "LogCapture.h"
#include "ScriptedDiarizerEngine.h"
#include "app/RecordingChecksWiring.h"
#include "app/SpeakerTrackerAdapter.h"
#include "platform/paths/DataFolders.h"
#include "speakers/MonologueDetector.h"
#include "speakers/VoiceEnrollmentStore.h"

#include <QFile>
#include <QTest>
#include <QtEndian>

using namespace quenrow;
using namespace quenrow::test;
using namespace std::chrono_literals;

namespace {

enum class Enrollment { none, mono, stereo, withoutMarker };

// A 16-bit two-channel WAV of `frames` silent frames at 48 kHz.
QByteArray stereoWave(quint32 frames)
{
    // A 44-byte header, then 4 bytes a frame (two channels of 2 bytes). The zero fill already is
    // the silence, so only the header is written: 48000 frames give 192044 bytes.
    QByteArray bytes(44 + frames * 4, '\0');
    char *p = bytes.data();
    std::memcpy(p, "RIFF", 4);
    // The RIFF size leaves out its own tag and size field, 8 bytes, hence 36 and not 44.
    qToLittleEndian<quint32>(36 + frames * 4, p + 4);
    std::memcpy(p + 8, "WAVEfmt ", 8);
    qToLittleEndian<quint32>(16, p + 16);
    qToLittleEndian<quint16>(1, p + 20);
    qToLittleEndian<quint16>(2, p + 22);
    qToLittleEndian<quint32>(48000, p + 24);
    // Bytes per second, which must agree with the rate and the 4-byte frame: 192000.
    qToLittleEndian<quint32>(48000 * 4, p + 28);
    qToLittleEndian<quint16>(4, p + 32);
    qToLittleEndian<quint16>(16, p + 34);
    std::memcpy(p + 36, "data", 4);
    qToLittleEndian<quint32>(frames * 4, p + 40);
    return bytes;
}

std::vector<float> voice()
{
    // One second at 48 kHz of a sine near 382 Hz. The peak of 0.5 stays clear of clipping, and the
    // same samples come back on every call, so tests can compare against a fresh copy.
    std::vector<float> samples(48000);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = float(std::sin(double(i) * 0.05) * 0.5);
    return samples;
}

bool overwrite(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(bytes) == bytes.size();
}

// A tracker over the scripted engine, as the app's factory makes them.
struct ScriptedTrackers
{
    ScriptedDiarizerEngine engine;
    // Read each time the tracker asks, not when the factory is built, so a test can change it
    // after constructing this struct.
    bool installed = true;
    // The lambda holds this and hands out a pointer to engine, so the struct must stay in place
    // and outlive the trackers made from it.
    SpeakerTrackerAdapterFactory factory {[this] {
        SpeakerTracker::Services services;
        services.engine = &engine;
        services.modelInstalled = [this] { return installed; };
        services.modelFile = []() -> Result<QString, QString> {
            return QStringLiteral("/models/diarizer.nemo");
        };
        return services;
    }};
};

PcmBuffer tenthOfASecond()
{
    // 4800 frames last 0.1 s at 48 kHz.
    return PcmBuffer::silence(PcmFormat::canonical(), 4800);
}

} // namespace

// The recording coordinator over the app's speaker-tracker adapter and enrollment read.
class tst_SpeakerTrackerAdapter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void enrollmentFromTheStore_data();
    void enrollmentFromTheStore();
    void speakerChangesReachTheDetector();
    void boundVoiceReportsParties();
    void unboundSampleCountsSpeakerTurns();
    void failedStartIsReportedInWords();
};

void tst_SpeakerTrackerAdapter::enrollmentFromTheStore_data()
{
    QTest::addColumn<Enrollment>("enrollment");
    QTest::addColumn<bool>("nudge");
    // From here on the columns are expected results: whether a tracker is made, whether it starts
    // with the voice sample, and which warning is logged.
    QTest::addColumn<bool>("tracker");
    QTest::addColumn<bool>("sample");
    QTest::addColumn<QString>("warning");

    const QString stereo = QStringLiteral("voice enrollment not used for speaker tracking: "
                                          "Enrollment audio must be mono; got 2 channels.");
    QTest::newRow("none, nudge off") << Enrollment::none << false << false << false << QString();
    // A usable voice is reason enough for a tracker, even with the nudge off.
    QTest::newRow("mono, nudge off") << Enrollment::mono << false << true << true << QString();
    // A voice that can't be used counts as none, so with the nudge off nothing is left to track
    // for.
    QTest::newRow("stereo, nudge off") << Enrollment::stereo << false << false << false << stereo;
    // The nudge alone also calls for a tracker, which then starts without a sample.
    QTest::newRow("stereo, nudge on") << Enrollment::stereo << true << true << false << stereo;
    // Without the marker the saved audio is treated as no enrollment at all, so no warning is
    // expected, unlike the stereo rows.
    QTest::newRow("no marker, nudge on")
        << Enrollment::withoutMarker << true << true << false << QString();
}

void tst_SpeakerTrackerAdapter::enrollmentFromTheStore()
{
    QFETCH(Enrollment, enrollment);
    QFETCH(bool, nudge);
    QFETCH(bool, tracker);
    QFETCH(bool, sample);
    QFETCH(QString, warning);

    CoordinatorRig rig;
    // The rig's home is the data root, so the shared store is this test's own.
    const VoiceEnrollmentStore store = VoiceEnrollmentStore::shared();
    const std::vector<float> saved = voice();
    if (enrollment != Enrollment::none)
        QVERIFY(store.save(saved, 48000).ok());
    const QString folder = DataFolders::voiceEnrollmentDirectory();
    // The save above has already completed the enrollment, so swapping the audio afterwards leaves
    // an enrollment that is whole except for its channel count.
    if (enrollment == Enrollment::stereo)
        QVERIFY(overwrite(folder + QStringLiteral("/enrollment.wav"), stereoWave(48000)));
    if (enrollment == Enrollment::withoutMarker)
        QVERIFY(QFile::remove(folder + u'/' + QLatin1String(VoiceEnrollmentStore::markerFileName)));

    // Capturing starts before the enrollment is read, so a warning from any later step is caught.
    LogCapture log;
    rig.enrollment = installedRecordingChecks().readEnrollment();
    rig.preferences.setMonologueNudgeEnabled(nudge);
    ExposedRecordingCoordinator &coordinator = rig.make();
    coordinator.prepareSpeakerTracker();

    QCOMPARE(log.messages(QStringLiteral("RecordingCoordinator")).contains(warning),
             !warning.isEmpty());
    QCOMPARE(rig.trackers.made.size(), tracker ? 1 : 0);
    // The tracker's audio sink is attached exactly when a tracker exists.
    QCOMPARE(rig.fakeCapture.sinkCount(), tracker ? 1 : 0);
    if (!tracker)
        return;
    const FakeSpeakerTracker &made = rig.tracker();
    // The outer level is the recorded start, the inner one its optional sample, which is empty
    // when the tracker started without a voice.
    QCOMPARE(made.startedWith->has_value(), sample);
    // Just one of the two callbacks is installed: party changes when there is a voice to compare
    // with, speaker changes otherwise.
    QCOMPARE(bool(made.onPartyChange), sample);
    QCOMPARE(bool(made.onSpeakerChange), !sample);
    if (sample) {
        const std::vector<float> &read = **made.startedWith;
        // The sample has been through the store, so values may differ by one 16-bit step, about
        // 0.00003, but the length may not.
        QCOMPARE(read.size(), saved.size());
        for (size_t i = 0; i < read.size(); ++i)
            QVERIFY(std::abs(read[i] - saved[i]) <= 1.0f / 32767.0f);
    }
}

void tst_SpeakerTrackerAdapter::speakerChangesReachTheDetector()
{
    CoordinatorRig rig;
    ScriptedTrackers trackers;
    // One scripted slot for each of the two buffers delivered below. The slot number comes out as
    // the detector's speakerId.
    trackers.engine.scriptSlots({0, 0});
    rig.trackerFactory = &trackers.factory;
    rig.preferences.setMonologueNudgeEnabled(true);
    LogCapture log;
    ExposedRecordingCoordinator &coordinator = rig.make();
    coordinator.prepareSpeakerTracker();
    const std::shared_ptr<SpeakerTracking> tracker = coordinator.liveSpeakerTracker();
    QVERIFY(tracker);
    // The cast holds because this rig uses the adapter's own factory. Audio is held back until the
    // tracker runs, so both buffers count.
    QTRY_VERIFY(static_cast<SpeakerTrackerAdapter &>(*tracker).tracker().isRunning());

    for (int i = 0; i < 2; ++i)
        rig.fakeCapture.deliver(tenthOfASecond());
    QTRY_COMPARE(coordinator.monologueDetector().state().kind,
                 MonologueDetector::State::Kind::running);
    QCOMPARE(coordinator.monologueDetector().state().speakerId, std::optional<int>(0));

    // Teardown reaches the tracker: its diarizer is flushed once, and later audio
    // never reaches the engine.
    coordinator.tearDownSpeakerTracker();
    QCOMPARE(rig.fakeCapture.sinkCount(), 0);
    // The sink is gone as soon as teardown returns, while the flush follows later and has to be
    // waited for.
    QTRY_COMPARE(trackers.engine.flushes(), 1);
    QVERIFY(log.contains(QStringLiteral("SpeakerTracker"),
                         QStringLiteral("SpeakerChange emit speakerId=0")));
    rig.fakeCapture.deliver(tenthOfASecond());
    // Still the two buffers from before the teardown.
    QCOMPARE(trackers.engine.fed().size(), 2);
}

void tst_SpeakerTrackerAdapter::boundVoiceReportsParties()
{
    CoordinatorRig rig;
    ScriptedTrackers trackers;
    // The engine places the sample in slot 2 and then hears slot 2 in both buffers, so all the
    // scripted speech belongs to the enrolled voice.
    trackers.engine.enrollAnswer = std::optional<int>(2);
    trackers.engine.scriptSlots({2, 2});
    rig.trackerFactory = &trackers.factory;
    rig.enrollment = voice();
    rig.preferences.setMonologueNudgeEnabled(true);
    ExposedRecordingCoordinator &coordinator = rig.make();
    coordinator.prepareSpeakerTracker();
    const std::shared_ptr<SpeakerTracking> tracker = coordinator.liveSpeakerTracker();
    QTRY_VERIFY(tracker->hasActiveEnrollment());
    QVERIFY(!tracker->enrollmentBindFailed());
    QCOMPARE(trackers.engine.enrollments().size(), 1);
    // The whole sample, 48000 values, reaches the engine in a single enrollment.
    QCOMPARE(trackers.engine.enrollments()[0].samples, qsizetype(voice().size()));
    // With a voice bound the detector is driven by parties, so the speaker callback must stay
    // empty or turns would be reported both ways.
    QVERIFY(!tracker->onSpeakerChange);

    rig.fakeCapture.deliver(tenthOfASecond());
    rig.fakeCapture.deliver(tenthOfASecond());
    QTRY_COMPARE(coordinator.monologueDetector().state().kind,
                 MonologueDetector::State::Kind::running);
    // The party query answers through the adapter: both entries are the user's.
    const std::optional<PartyShare> party = tracker->partyAt(0.2, 0.5);
    QVERIFY(party);
    QCOMPARE(party->party, Party::you);
    QCOMPARE(party->share, 1.0f);
    coordinator.tearDownSpeakerTracker();
}

void tst_SpeakerTrackerAdapter::unboundSampleCountsSpeakerTurns()
{
    CoordinatorRig rig;
    ScriptedTrackers trackers;
    // The engine finds no dominant slot in the sample: rejected, no voice bound.
    trackers.engine.enrollAnswer = std::optional<int>();
    // Slot 1 rather than 0, so the speakerId checked at the end can't be mistaken for a default of
    // zero.
    trackers.engine.scriptSlots({1, 1});
    rig.trackerFactory = &trackers.factory;
    rig.enrollment = voice();
    rig.preferences.setMonologueNudgeEnabled(true);
    LogCapture log;
    ExposedRecordingCoordinator &coordinator = rig.make();
    coordinator.prepareSpeakerTracker();
    const std::shared_ptr<SpeakerTracking> tracker = coordinator.liveSpeakerTracker();
    // Installed only once the start has shown that no voice is bound.
    QTRY_VERIFY(tracker->onSpeakerChange);
    QVERIFY(!tracker->hasActiveEnrollment());
    QVERIFY(log.contains(QStringLiteral("RecordingCoordinator"),
                         QStringLiteral("SpeakerTracker has no enrolled voice bound "
                                        "(enrollmentBindFailed=true); talk-time nudge counts "
                                        "speaker turns instead")));

    rig.fakeCapture.deliver(tenthOfASecond());
    rig.fakeCapture.deliver(tenthOfASecond());
    QTRY_COMPARE(coordinator.monologueDetector().state().kind,
                 MonologueDetector::State::Kind::running);
    // Falling back to speaker turns gives the detector a speaker number, although a voice sample
    // was supplied.
    QCOMPARE(coordinator.monologueDetector().state().speakerId, std::optional<int>(1));
    coordinator.tearDownSpeakerTracker();
}

void tst_SpeakerTrackerAdapter::failedStartIsReportedInWords()
{
    CoordinatorRig rig;
    ScriptedTrackers trackers;
    // Set before the coordinator asks for a tracker, so the start fails on the missing model.
    trackers.installed = false;
    rig.trackerFactory = &trackers.factory;
    rig.preferences.setMonologueNudgeEnabled(true);
    LogCapture log;
    ExposedRecordingCoordinator &coordinator = rig.make();
    coordinator.prepareSpeakerTracker();

    // The tracker is dropped only once the failed start has been reported back, hence the wait.
    // Its sink must be gone by then too.
    QTRY_VERIFY(!coordinator.liveSpeakerTracker());
    QCOMPARE(rig.fakeCapture.sinkCount(), 0);
    const QString error =
        SpeakerTrackerError {SpeakerTrackerError::Kind::modelsMissing, {}}.description();
    // An empty description would let the log check below pass without any reason in the message.
    QVERIFY(!error.isEmpty());
    QVERIFY(
        log.contains(QStringLiteral("RecordingCoordinator"),
                     QStringLiteral("SpeakerTracker failed to start (recording continues without "
                                    "diarization): ")
                         + error));
    // The installed check comes before loading, so the engine is never asked to load.
    QCOMPARE(trackers.engine.loads(), 0);
}

QTEST_GUILESS_MAIN(tst_SpeakerTrackerAdapter)
#include "tst_SpeakerTrackerAdapter.moc"
