#include "CoordinatorRig.h"
#include "LogCapture.h"
#include "base/Uuid.h"
#include "recording/RecordingCoordinator.h"
#include "speakers/MonologueDetector.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>

using namespace quenrow;
using namespace quenrow::test;
using namespace std::chrono_literals;

namespace {

using Rig = CoordinatorRig;

// Counts the signals of a value that differ from the one before, as observers
// that ignore repeats do.
template<typename T>
struct ChangeCounter
{
    std::optional<T> last;
    int changes = 0;
    void operator()(const T &value)
    {
        if (last && *last == value)
            return;
        last = value;
        ++changes;
    }
};

} // namespace

class tst_RecordingCoordinator : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void newCoordinatorPublishesIdleValues();
    void everyAssignmentIsSignalled();
    void constructionHooksCaptureAndWatcherWeakly();
    void resettingIndicatorsKeepsTheLevel();
    void stopSizeTickerWithNothingRunning();
    void trackerWiring_data();
    void trackerWiring();
    void failedTrackerStartIsRemoved();
    void teardownBeforeTheStartReturns();
    void teardownWithNothingDoesNothing();
    void detachingStopsTheFeedOnly();
    void unboundEnrollmentFallsBackToSpeakerTurns_data();
    void unboundEnrollmentFallsBackToSpeakerTurns();
    void failuresAreLoggedAtErrorLevel_data();
    void failuresAreLoggedAtErrorLevel();
};

void tst_RecordingCoordinator::newCoordinatorPublishesIdleValues()
{
    Rig rig;
    ExposedRecordingCoordinator &coordinator = rig.make();
    QCOMPARE(coordinator.state(), RecordingState::idle());
    QCOMPARE(coordinator.currentSizes(), CaptureSizes {});
    QCOMPARE(coordinator.micLevel(), 0.0f);
    QCOMPARE(coordinator.microphoneCaptureState(), MicrophoneCaptureState::healthy);
    QCOMPARE(coordinator.systemAudioCaptureState(), SystemAudioCaptureState::healthy);
    QVERIFY(!coordinator.captureStartFailureMessage());
    QVERIFY(!coordinator.isStopping());
    QVERIFY(!coordinator.liveSpeakerTracker());
    QCOMPARE(coordinator.captureStartGate(), CaptureStartGate {});
    // The properties read the same through the meta-object system.
    QCOMPARE(coordinator.property("state").value<RecordingState>(), RecordingState::idle());
    QCOMPARE(coordinator.property("currentSizes").value<CaptureSizes>(), CaptureSizes {});
}

void tst_RecordingCoordinator::everyAssignmentIsSignalled()
{
    Rig rig;
    ExposedRecordingCoordinator &coordinator = rig.make();
    QSignalSpy spy(&coordinator, &RecordingCoordinator::stateChanged);
    ChangeCounter<RecordingState> observer;
    observer(coordinator.state());
    connect(&coordinator, &RecordingCoordinator::stateChanged, this,
            [&observer](const RecordingState &state) { observer(state); });

    coordinator.setState(RecordingState::idle());
    QCOMPARE(spy.size(), 1);
    QCOMPARE(spy.at(0).at(0).value<RecordingState>(), RecordingState::idle());
    QCOMPARE(observer.changes, 1); // the initial value only

    coordinator.setState(RecordingState::armed());
    coordinator.setState(RecordingState::armed());
    QCOMPARE(spy.size(), 3);
    QCOMPARE(observer.changes, 2);

    // Dismissing a start failure that is not there publishes nothing new, once.
    QSignalSpy messages(&coordinator, &RecordingCoordinator::captureStartFailureMessageChanged);
    coordinator.dismissCaptureStartFailure();
    QCOMPARE(messages.size(), 1);
    QVERIFY(!coordinator.captureStartFailureMessage());
    QCOMPARE(coordinator.state(), RecordingState::armed());
}

void tst_RecordingCoordinator::constructionHooksCaptureAndWatcherWeakly()
{
    Rig rig;
    QVERIFY(!rig.terminationDetector.onMeetingAppTerminated);
    QVERIFY(!rig.watcher.isWatching());
    rig.make();
    QCOMPARE(rig.fakeCapture.handlerInstalls, 1);
    QVERIFY(rig.fakeCapture.runtimeFailureHandler);
    QVERIFY(rig.terminationDetector.onMeetingAppTerminated);
    QVERIFY(rig.watcher.isWatching());

    rig.coordinator.reset();
    // Both hooks outlive the coordinator and must find it gone.
    rig.fakeCapture.runtimeFailureHandler(
        QUuid::createUuid(),
        CaptureFailure {CaptureFailure::Kind::fileWriteFailed, QStringLiteral("disk full"), {}});
    rig.terminationDetector.onMeetingAppTerminated();
}

void tst_RecordingCoordinator::resettingIndicatorsKeepsTheLevel()
{
    Rig rig;
    ExposedRecordingCoordinator &coordinator = rig.make();
    rig.startRecording();
    rig.fakeCapture.sizes = CaptureSizes {4096, 8192};
    rig.fakeCapture.microphoneState = MicrophoneCaptureState::recovering;
    rig.fakeCapture.systemState = SystemAudioCaptureState::degraded;
    rig.fakeCapture.peak = 0.4f;
    rig.clock.advance(250ms);
    QCOMPARE(coordinator.currentSizes(), (CaptureSizes {4096, 8192}));
    QCOMPARE(coordinator.microphoneCaptureState(), MicrophoneCaptureState::recovering);
    QCOMPARE(coordinator.systemAudioCaptureState(), SystemAudioCaptureState::degraded);
    QCOMPARE(coordinator.micLevel(), 0.4f);

    QSignalSpy sizes(&coordinator, &RecordingCoordinator::currentSizesChanged);
    QSignalSpy mic(&coordinator, &RecordingCoordinator::microphoneCaptureStateChanged);
    QSignalSpy system(&coordinator, &RecordingCoordinator::systemAudioCaptureStateChanged);
    QSignalSpy level(&coordinator, &RecordingCoordinator::micLevelChanged);
    coordinator.stopSizeTicker();
    coordinator.resetCaptureIndicators();
    QCOMPARE(sizes.size(), 1);
    QCOMPARE(mic.size(), 1);
    QCOMPARE(system.size(), 1);
    QCOMPARE(level.size(), 0);
    QCOMPARE(coordinator.currentSizes(), CaptureSizes {});
    QCOMPARE(coordinator.microphoneCaptureState(), MicrophoneCaptureState::healthy);
    QCOMPARE(coordinator.systemAudioCaptureState(), SystemAudioCaptureState::healthy);
    QCOMPARE(coordinator.micLevel(), 0.4f);
}

void tst_RecordingCoordinator::stopSizeTickerWithNothingRunning()
{
    Rig rig;
    ExposedRecordingCoordinator &coordinator = rig.make();
    QCOMPARE(rig.panelsMade, 0);
    const int timers = rig.clock.activeTimerCount();
    coordinator.monologueDetector().currentSpeakerChanged(1, rig.clock.now());
    QCOMPARE(coordinator.monologueDetector().state().kind, MonologueDetector::State::Kind::running);

    coordinator.stopSizeTicker();
    QCOMPARE(rig.panelsMade, 1);
    QCOMPARE(rig.panel->hides, 1);
    QCOMPARE(rig.panel->shows, 0);
    QCOMPARE(coordinator.monologueDetector().state(), MonologueDetector::State::idle());
    QCOMPARE(rig.clock.activeTimerCount(), timers);

    coordinator.stopSizeTicker();
    QCOMPARE(rig.panelsMade, 1);
    QCOMPARE(rig.panel->hides, 2);
}

void tst_RecordingCoordinator::trackerWiring_data()
{
    QTest::addColumn<bool>("installed");
    QTest::addColumn<bool>("withSample");
    QTest::addColumn<bool>("nudge");
    QTest::addColumn<bool>("tracker");
    QTest::addColumn<bool>("partyCallback");
    QTest::addColumn<bool>("speakerCallback");

    QTest::newRow("nudge off, no sample") << true << false << false << false << false << false;
    QTest::newRow("nudge off, a sample") << true << true << false << true << true << false;
    QTest::newRow("nudge on, no sample") << true << false << true << true << false << true;
    QTest::newRow("nudge on, a sample") << true << true << true << true << true << false;
    QTest::newRow("model missing, nudge on and a sample")
        << false << true << true << false << false << false;
    QTest::newRow("model missing, nudge on") << false << false << true << false << false << false;
}

void tst_RecordingCoordinator::trackerWiring()
{
    QFETCH(bool, installed);
    QFETCH(bool, withSample);
    QFETCH(bool, nudge);
    QFETCH(bool, tracker);
    QFETCH(bool, partyCallback);
    QFETCH(bool, speakerCallback);

    Rig rig;
    rig.diarizationInstalled = installed;
    if (withSample)
        rig.enrollment = std::vector<float>(4800, 0.25f);
    rig.preferences.setMonologueNudgeEnabled(nudge);
    // The bound voice, as a real tracker reports it after a good sample.
    rig.trackers.configure = [](FakeSpeakerTracker &made) {
        made.activeEnrollmentAfterStart = true;
    };
    ExposedRecordingCoordinator &coordinator = rig.make();
    coordinator.prepareSpeakerTracker();

    QCOMPARE(rig.trackers.made.size(), tracker ? 1 : 0);
    QCOMPARE(rig.fakeCapture.sinkCount(), tracker ? 1 : 0);
    QCOMPARE(bool(coordinator.liveSpeakerTracker()), tracker);
    if (!tracker)
        return;
    FakeSpeakerTracker &made = rig.tracker();
    QCOMPARE(coordinator.liveSpeakerTracker().get(), static_cast<SpeakerTracking *>(&made));
    QCOMPARE(made.startCalls, 1);
    QCOMPARE(made.startedWith->has_value(), withSample);
    QCOMPARE(bool(made.onPartyChange), partyCallback);
    QCOMPARE(bool(made.onSpeakerChange), speakerCallback);

    // The sink feeds the tracker.
    rig.fakeCapture.deliver(PcmBuffer::silence(PcmFormat::canonical(), 480));
    QCOMPARE(made.buffersReceived.load(), 1);
}

void tst_RecordingCoordinator::failedTrackerStartIsRemoved()
{
    Rig rig;
    rig.preferences.setMonologueNudgeEnabled(true);
    rig.trackers.configure = [](FakeSpeakerTracker &made) {
        made.startResult = Failure {QStringLiteral("Speaker-diarization model not installed.")};
    };
    LogCapture log;
    ExposedRecordingCoordinator &coordinator = rig.make();
    coordinator.prepareSpeakerTracker();

    QVERIFY(log.contains(QStringLiteral("RecordingCoordinator"),
                         QStringLiteral("SpeakerTracker failed to start (recording continues "
                                        "without diarization): Speaker-diarization model not "
                                        "installed.")));
    QCOMPARE(rig.fakeCapture.sinkCount(), 0);
    QVERIFY(!coordinator.liveSpeakerTracker());
    QCOMPARE(rig.tracker().stopCalls, 1);

    // Nothing is left for a teardown to do.
    coordinator.tearDownSpeakerTracker();
    QCOMPARE(rig.tracker().stopCalls, 1);
}

void tst_RecordingCoordinator::teardownBeforeTheStartReturns()
{
    Rig rig;
    rig.preferences.setMonologueNudgeEnabled(true);
    rig.trackers.configure = [](FakeSpeakerTracker &made) { made.holdStart = true; };
    ExposedRecordingCoordinator &coordinator = rig.make();
    coordinator.prepareSpeakerTracker();
    const std::shared_ptr<FakeSpeakerTracker> first = rig.trackers.made.first();
    QCOMPARE(rig.fakeCapture.sinkCount(), 1);

    coordinator.tearDownSpeakerTracker();
    QCOMPARE(rig.fakeCapture.sinkCount(), 0);
    QVERIFY(!coordinator.liveSpeakerTracker());
    QCOMPARE(first->stopCalls, 1);

    // A new recording's tracker is in place when the old start returns: the old
    // task stops its own tracker and leaves the new one alone.
    coordinator.prepareSpeakerTracker();
    const std::shared_ptr<FakeSpeakerTracker> second = rig.trackers.made.last();
    first->finishStart();
    QTRY_COMPARE(first->stopCalls, 2);
    QCOMPARE(second->stopCalls, 0);
    QCOMPARE(coordinator.liveSpeakerTracker().get(), static_cast<SpeakerTracking *>(second.get()));
    QCOMPARE(rig.fakeCapture.sinkCount(), 1);

    // The coordinator goes away while the second start waits: its task still stops it.
    rig.coordinator.reset();
    second->finishStart();
    QTRY_COMPARE(second->stopCalls, 1);
}

void tst_RecordingCoordinator::teardownWithNothingDoesNothing()
{
    Rig rig;
    ExposedRecordingCoordinator &coordinator = rig.make();
    coordinator.tearDownSpeakerTracker();
    coordinator.detachSpeakerTrackerSink();
    QVERIFY(rig.trackers.made.isEmpty());
    QCOMPARE(rig.fakeCapture.sinkCount(), 0);
}

void tst_RecordingCoordinator::detachingStopsTheFeedOnly()
{
    Rig rig;
    rig.preferences.setMonologueNudgeEnabled(true);
    ExposedRecordingCoordinator &coordinator = rig.make();
    coordinator.prepareSpeakerTracker();
    FakeSpeakerTracker &made = rig.tracker();
    rig.fakeCapture.deliver(PcmBuffer::silence(PcmFormat::canonical(), 480));

    coordinator.detachSpeakerTrackerSink();
    rig.fakeCapture.deliver(PcmBuffer::silence(PcmFormat::canonical(), 480));
    QCOMPARE(made.buffersReceived.load(), 1);
    QCOMPARE(made.stopCalls, 0);
    QVERIFY(coordinator.liveSpeakerTracker());

    coordinator.tearDownSpeakerTracker();
    QCOMPARE(made.stopCalls, 1);
}

void tst_RecordingCoordinator::unboundEnrollmentFallsBackToSpeakerTurns_data()
{
    QTest::addColumn<bool>("emptySample");
    QTest::addColumn<bool>("bindFailed");

    QTest::newRow("the sample failed to bind") << false << true;
    QTest::newRow("an empty sample") << true << false;
}

void tst_RecordingCoordinator::unboundEnrollmentFallsBackToSpeakerTurns()
{
    QFETCH(bool, emptySample);
    QFETCH(bool, bindFailed);

    Rig rig;
    rig.preferences.setMonologueNudgeEnabled(true);
    rig.enrollment = std::vector<float>(emptySample ? 0 : 4800, 0.25f);
    rig.trackers.configure = [bindFailed](FakeSpeakerTracker &made) {
        made.bindFailedAfterStart = bindFailed;
        made.activeEnrollmentAfterStart = false;
    };
    LogCapture log;
    ExposedRecordingCoordinator &coordinator = rig.make();
    coordinator.prepareSpeakerTracker();
    FakeSpeakerTracker &made = rig.tracker();
    QVERIFY(made.onPartyChange);
    QVERIFY(made.onSpeakerChange);

    made.onSpeakerChange(0);
    rig.clock.advance(1s);
    made.onSpeakerChange(1);
    QCOMPARE(coordinator.monologueDetector().state().kind, MonologueDetector::State::Kind::running);
    QCOMPARE(coordinator.monologueDetector().state().speakerId, std::optional<int>(0));
    QVERIFY(!log.messages(QStringLiteral("RecordingCoordinator")).isEmpty());
}

enum class Failing { captureStop, transcription, retry, captureAtRuntime, trackerStart };

void tst_RecordingCoordinator::failuresAreLoggedAtErrorLevel_data()
{
    QTest::addColumn<Failing>("failing");
    QTest::addColumn<QString>("line");
    QTest::newRow("capture stop") << Failing::captureStop
                                  << QStringLiteral("Capture stop failed: the stream broke");
    QTest::newRow("transcription")
        << Failing::transcription << QStringLiteral("Transcription failed for %1: no model");
    QTest::newRow("retried transcription")
        << Failing::retry << QStringLiteral("Transcription retry failed for %1: no model");
    QTest::newRow("capture during the recording")
        << Failing::captureAtRuntime
        << QStringLiteral("Capture failed during recording; preserving partial audio: the "
                          "stream broke");
    QTest::newRow("speaker tracker start")
        << Failing::trackerStart
        << QStringLiteral("SpeakerTracker failed to start (recording continues without "
                          "diarization): no model");
}

// Filtering the log for errors finds every failure a user would ask about.
void tst_RecordingCoordinator::failuresAreLoggedAtErrorLevel()
{
    QFETCH(Failing, failing);
    QFETCH(QString, line);

    Rig rig;
    const CaptureFailure broke {
        CaptureFailure::Kind::other, QStringLiteral("the stream broke"), {}};
    const QString noModel = QStringLiteral("no model");
    rig.preferences.setMonologueNudgeEnabled(failing == Failing::trackerStart);
    rig.trackers.configure = [noModel](FakeSpeakerTracker &made) {
        made.startResult = Failure {noModel};
    };
    if (failing == Failing::captureStop)
        rig.fakeCapture.stopFailure = broke;
    if (failing == Failing::transcription || failing == Failing::retry)
        rig.fakeTranscriber.result = Failure {noModel};
    LogCapture log;
    ExposedRecordingCoordinator &coordinator = rig.make();
    const QUuid meetingId = rig.startRecording();
    QVERIFY(!meetingId.isNull());
    for (const char *name : {"mic.wav", "system.wav"}) {
        QFile track(*rig.fakeCapture.directory + QLatin1Char('/') + QLatin1String(name));
        QVERIFY(track.open(QIODevice::WriteOnly));
        track.write(QByteArray(96044, '\0'));
    }
    if (failing == Failing::captureAtRuntime) {
        rig.fakeCapture.runtimeFailureHandler(meetingId, broke);
        QTRY_VERIFY(!coordinator.state().is<RecordingState::Recording>()
                    && !coordinator.isStopping());
    } else if (failing != Failing::trackerStart) {
        QCoro::waitFor(coordinator.stopRecording());
    }
    if (failing == Failing::retry) {
        QVERIFY(coordinator.state().is<RecordingState::TranscriptionFailed>());
        QCoro::waitFor(coordinator.retryFailedTranscription());
    }

    const QString expected =
        line.contains(QStringLiteral("%1")) ? line.arg(Uuid::toString(meetingId)) : line;
    QVERIFY2(log.contains(QStringLiteral("RecordingCoordinator"), expected, QtCriticalMsg),
             qPrintable(log.messages(QStringLiteral("RecordingCoordinator")).join(u'\n')));
}

QTEST_GUILESS_MAIN(tst_RecordingCoordinator)
#include "tst_RecordingCoordinator.moc"
