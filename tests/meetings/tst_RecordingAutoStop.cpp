/*
 * Checks what a running recording does without the user: stopping at a length limit, when the
 * meeting app quits or when capture fails, publishing levels, and nudging after a long monologue.
 * Each test builds its own rig, sets the preferences it needs, makes the coordinator, starts a
 * recording and moves a virtual clock. Ticks run inside the clock's advance, but an automatic stop
 * finishes in the event loop. Tests therefore call settle() before checking such a stop, and
 * drainQueue() before checking that none came. Results are read from the coordinator's state, the
 * fake capture's stop count and the captured log.
 */
#include "CoordinatorRig.h"
#include "LogCapture.h"
#include "base/Uuid.h"
#include "recording/RecordingCoordinator.h"
#include "speakers/MonologueDetector.h"

#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <limits>

using namespace quenrow;
using namespace quenrow::test;
using namespace std::chrono_literals;

namespace {

using Rig = CoordinatorRig;
// Messages are selected by this category and compared as literal text, so rewording one in the
// coordinator breaks the tests that expect it.
const QString category = QStringLiteral("RecordingCoordinator");

// Puts both tracks where the stop looks for them. Each test here that expects Finished calls this
// before the stop, and after startRecording(), since the argument dereferences the fake's
// directory. The return type must stay void because a failing QVERIFY leaves the function with a
// plain return.
void writeFullTracks(const QString &directory)
{
    for (const char *name : {"mic.wav", "system.wav"}) {
        QFile file(directory + QLatin1Char('/') + QLatin1String(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The QFile goes out of scope at the end of each pass, which closes it and flushes the
        // bytes before a stop can read them.
        file.write(QByteArray(96044, '\0'));
    }
}

// Runs the stop that an automatic rule started in a task of its own.
void settle(RecordingCoordinator &coordinator)
{
    // Both conditions count: a state that has left Recording does not yet prove that the stop task
    // has ended. QTRY_VERIFY keeps the event loop turning while it waits, which is what lets that
    // task proceed.
    QTRY_VERIFY(!coordinator.state().is<RecordingState::Recording>() && !coordinator.isStopping());
}

// Lets queued work run: a round trip through the event loop.
void drainQueue()
{
    bool done = false;
    // Posted events are delivered in the order they were queued, so once this lambda has run,
    // whatever was queued before it has run too. Without this wait, a wrongly started stop could
    // still sit in the queue while a test finds the state unchanged.
    QMetaObject::invokeMethod(
        qApp, [&done] { done = true; }, Qt::QueuedConnection);
    QTRY_VERIFY(done);
}

} // namespace

// Qt Test runs the private slots as tests and feeds each one from the slot of the same name ending
// in _data, if there is one. As every test has its own rig, none depends on another having run.
class tst_RecordingAutoStop : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void lengthLimitIsClamped_data();
    void lengthLimitIsClamped();
    void hardCapCountsSuspendedTime();
    void meetingAppQuitStopsASilentRoom();
    void meetingAppQuitWithAutoStopOffDoesNothing();
    void captureFailureStopsOnce();
    void hardCapAfterAStopByHandDoesNothing();
    void tickerPublishesFourTimesASecond();
    void levelDecays_data();
    void levelDecays();
    void microphoneActivityKeepsARunAlive_data();
    void microphoneActivityKeepsARunAlive();
    void nudgeShowsAndDismisses();
    void nudgeOffSendsNoTicks();
};

// The rows cover both ends of the range 5 to 480 minutes and one value beyond each end.
void tst_RecordingAutoStop::lengthLimitIsClamped_data()
{
    QTest::addColumn<qint64>("preference");
    QTest::addColumn<qint64>("minutes");
    QTest::newRow("2 becomes 5") << qint64(2) << qint64(5);
    QTest::newRow("5 stays") << qint64(5) << qint64(5);
    QTest::newRow("480 stays") << qint64(480) << qint64(480);
    QTest::newRow("1000 becomes 480") << qint64(1000) << qint64(480);
}

void tst_RecordingAutoStop::lengthLimitIsClamped()
{
    QFETCH(qint64, preference);
    QFETCH(qint64, minutes);

    Rig rig;
    rig.preferences.setMaxRecordingMinutes(preference);
    ExposedRecordingCoordinator &coordinator = rig.make();
    LogCapture log;
    const QUuid meetingId = rig.startRecording();
    writeFullTracks(*rig.fakeCapture.directory);
    QVERIFY(log.contains(category,
                         QStringLiteral("Auto-stop enabled: scheduledEnd=none "
                                        "grace=300.000000s silence=120.000000s "
                                        "maxMinutes=%1")
                             .arg(minutes)));
    // The room is loud throughout, so only the length limit can stop it.
    rig.fakeCapture.peak = 1.0f;
    // The peak is set again after every level update, so each following tick reads a full peak and
    // the silence rule never gets a quiet stretch to count.
    const auto keepLoud = connect(&coordinator, &RecordingCoordinator::micLevelChanged, this,
                                  [&rig] { rig.fakeCapture.peak = 1.0f; });
    // Stops one tick short of the limit: for 5 minutes this is 299.75 s, where the recording must
    // still run. The 250 ms below then reach 300 s exactly.
    rig.clock.advance(std::chrono::minutes(minutes) - 250ms);
    drainQueue();
    QVERIFY(coordinator.state().is<RecordingState::Recording>());
    rig.clock.advance(250ms);
    settle(coordinator);
    disconnect(keepLoud);
    QVERIFY(coordinator.state().is<RecordingState::Finished>());
    QCOMPARE(rig.fakeCapture.stopCalls, 1);
    // The monitor's length rule and the hard cap fall due together; one of them stops.
    const QStringList lines = log.messages(category);
    // Which rule wins is left open, so the counts of both messages are added: 1 + 0 and 0 + 1
    // pass, while no message or both messages fail.
    QCOMPARE(lines.filter(QStringLiteral("Auto-stop firing (reason=maxDurationReached)")).size()
                 + lines
                       .filter(QStringLiteral("Beta.80 hard cap reached (%1 min). Force-stopping "
                                              "recording %2.")
                                   .arg(minutes)
                                   .arg(Uuid::toString(meetingId)))
                       .size(),
             1);
}

// The hard cap works with auto-stop off and measures elapsed time including sleep. The preference
// of 2 is raised to 5 minutes here as well, which the logged "5 min" confirms.
void tst_RecordingAutoStop::hardCapCountsSuspendedTime()
{
    Rig rig;
    rig.preferences.setAutoStopRecording(false);
    rig.preferences.setMaxRecordingMinutes(2);
    ExposedRecordingCoordinator &coordinator = rig.make();
    LogCapture log;
    const QUuid meetingId = rig.startRecording();
    writeFullTracks(*rig.fakeCapture.directory);
    // No such line means that the monitor was not set up, so the stop below can only come from the
    // hard cap.
    QVERIFY(log.messages(category).filter(QStringLiteral("Auto-stop enabled")).isEmpty());

    rig.clock.advance(1min);
    rig.clock.suspend(3min);
    // 1 min awake, 3 min suspended and 59 s awake make 4 min 59 s, one second below the cap. If
    // the suspended time were left out, only 2 min would have passed at the end and nothing would
    // stop.
    rig.clock.advance(59s);
    drainQueue();
    QVERIFY(coordinator.state().is<RecordingState::Recording>());
    rig.clock.advance(1s);
    settle(coordinator);
    QVERIFY(coordinator.state().is<RecordingState::Finished>());
    QCOMPARE(rig.fakeCapture.stopCalls, 1);
    QVERIFY(log.contains(category,
                         QStringLiteral("Beta.80 hard cap reached (5 min). "
                                        "Force-stopping recording %1.")
                             .arg(Uuid::toString(meetingId))));
}

void tst_RecordingAutoStop::meetingAppQuitStopsASilentRoom()
{
    Rig rig;
    ExposedRecordingCoordinator &coordinator = rig.make();
    rig.startRecording();
    writeFullTracks(*rig.fakeCapture.directory);
    LogCapture log;
    // The first tick comes at 250 ms and the silence limit is 120 s, so 120.25 s is the earliest
    // moment at which the room counts as silent for long enough.
    rig.clock.advance(120250ms); // silent from the first tick on

    rig.terminationDetector.onMeetingAppTerminated();
    settle(coordinator);
    QVERIFY(coordinator.state().is<RecordingState::Finished>());
    QCOMPARE(rig.fakeCapture.stopCalls, 1);
    QVERIFY(log.contains(category,
                         QStringLiteral("Auto-stop: meeting app terminated "
                                        "(decision=stop(meetingAppQuitAndSilent))")));
    // The whole filtered list is compared, so a second firing for any reason would fail here too.
    QCOMPARE(log.messages(category).filter(QStringLiteral("Auto-stop firing")),
             QStringList {QStringLiteral("Auto-stop firing (reason=meetingAppQuitAndSilent)")});

    // After the stop the hook finds no monitor.
    rig.terminationDetector.onMeetingAppTerminated();
    QCOMPARE(log.messages(category).filter(QStringLiteral("meeting app terminated")).size(), 1);
}

// Ten silent minutes would satisfy the silence condition, so only the preference holds back the
// stop. The log must stay empty as well: the hook returns without a word.
void tst_RecordingAutoStop::meetingAppQuitWithAutoStopOffDoesNothing()
{
    Rig rig;
    rig.preferences.setAutoStopRecording(false);
    ExposedRecordingCoordinator &coordinator = rig.make();
    rig.startRecording();
    rig.clock.advance(10min);
    LogCapture log;
    rig.terminationDetector.onMeetingAppTerminated();
    drainQueue();
    QVERIFY(log.messages(category).isEmpty());
    QVERIFY(coordinator.state().is<RecordingState::Recording>());
    QCOMPARE(rig.fakeCapture.stopCalls, 0);
}

// A capture failure ends the recording but keeps what was written, so the state becomes Finished
// and the message names the cause.
void tst_RecordingAutoStop::captureFailureStopsOnce()
{
    Rig rig;
    ExposedRecordingCoordinator &coordinator = rig.make();
    const QUuid meetingId = rig.startRecording();
    writeFullTracks(*rig.fakeCapture.directory);
    const CaptureFailure failure {CaptureFailure::Kind::fileWriteFailed,
                                  QStringLiteral("Could not write mic.wav: disk full"),
                                  {}};
    LogCapture log;
    // A failure that carries another meeting's id must not touch the running recording, as a late
    // report from an earlier one could.
    rig.fakeCapture.runtimeFailureHandler(QUuid::createUuid(), failure);
    drainQueue();
    QVERIFY(log.messages(category).isEmpty());
    QVERIFY(coordinator.state().is<RecordingState::Recording>());

    rig.fakeCapture.runtimeFailureHandler(meetingId, failure);
    // The repeat arrives before the event loop has had a turn, so the first stop cannot have
    // completed yet. Two reports must still lead to one stop call.
    rig.fakeCapture.runtimeFailureHandler(meetingId, failure);
    settle(coordinator);
    QCOMPARE(rig.fakeCapture.stopCalls, 1);
    QVERIFY(coordinator.state().is<RecordingState::Finished>());
    QVERIFY(log.contains(category,
                         QStringLiteral("Capture failed during recording; preserving "
                                        "partial audio: Could not write mic.wav: disk "
                                        "full")));
}

// The stop by hand comes at 1 min and the clock then runs on to 11 min, well past the cap at 5. A
// cap timer that outlived its recording would show up as a second stop call or a "hard cap"
// message.
void tst_RecordingAutoStop::hardCapAfterAStopByHandDoesNothing()
{
    Rig rig;
    rig.preferences.setAutoStopRecording(false);
    rig.preferences.setMaxRecordingMinutes(5);
    ExposedRecordingCoordinator &coordinator = rig.make();
    rig.startRecording();
    writeFullTracks(*rig.fakeCapture.directory);
    rig.clock.advance(1min);
    QCoro::waitFor(coordinator.stopRecording());
    QVERIFY(coordinator.state().is<RecordingState::Finished>());
    LogCapture log;
    rig.clock.advance(10min);
    drainQueue();
    QCOMPARE(rig.fakeCapture.stopCalls, 1);
    QVERIFY(log.messages(category).filter(QStringLiteral("hard cap")).isEmpty());
}

void tst_RecordingAutoStop::tickerPublishesFourTimesASecond()
{
    Rig rig;
    ExposedRecordingCoordinator &coordinator = rig.make();
    rig.startRecording();
    QSignalSpy sizes(&coordinator, &RecordingCoordinator::currentSizesChanged);
    QSignalSpy mic(&coordinator, &RecordingCoordinator::microphoneCaptureStateChanged);
    QSignalSpy system(&coordinator, &RecordingCoordinator::systemAudioCaptureStateChanged);
    QSignalSpy level(&coordinator, &RecordingCoordinator::micLevelChanged);
    // Nothing may be published before the first full 250 ms. The next 751 ms complete one second,
    // with ticks at 250, 500, 750 and 1000 ms, and each tick emits all four signals once.
    rig.clock.advance(249ms);
    QCOMPARE(sizes.size(), 0);
    rig.clock.advance(751ms);
    QCOMPARE(sizes.size(), 4);
    QCOMPARE(mic.size(), 4);
    QCOMPARE(system.size(), 4);
    QCOMPARE(level.size(), 4);
}

// Each tick takes the larger of the new peak and three quarters of the old level. In the second
// row 0.5 decays to 0.375, which beats the peak of 0.1, and then 0.9 beats 0.28125. A NaN must not
// get into the level, since it would spoil every later value.
void tst_RecordingAutoStop::levelDecays_data()
{
    QTest::addColumn<QList<float>>("peaks");
    QTest::addColumn<QList<float>>("levels");

    QTest::newRow("silence after a full peak")
        << QList<float> {1.0f, 0, 0, 0} << QList<float> {1.0f, 0.75f, 0.5625f, 0.421875f};
    QTest::newRow("a higher peak replaces the level at once")
        << QList<float> {0.5f, 0.1f, 0.9f} << QList<float> {0.5f, 0.375f, 0.9f};
    QTest::newRow("a NaN peak only lets it decay")
        << QList<float> {1.0f, std::numeric_limits<float>::quiet_NaN()}
        << QList<float> {1.0f, 0.75f};
}

void tst_RecordingAutoStop::levelDecays()
{
    QFETCH(QList<float>, peaks);
    QFETCH(QList<float>, levels);

    Rig rig;
    ExposedRecordingCoordinator &coordinator = rig.make();
    rig.startRecording();
    for (qsizetype i = 0; i < peaks.size(); ++i) {
        rig.fakeCapture.peak = peaks[i];
        // One advance is exactly one tick, so every peak in the row yields one level.
        rig.clock.advance(250ms);
        QCOMPARE(coordinator.micLevel(), levels[i]);
    }
}

// Speaker mode with a threshold above the detector's 60 s silence limit: the
// run survives only on microphone pulses.
void tst_RecordingAutoStop::microphoneActivityKeepsARunAlive_data()
{
    QTest::addColumn<float>("peak");
    QTest::addColumn<bool>("fires");
    // The comparison is strict: a peak must exceed 0.02 to count as a pulse. The two rows sit on
    // either side of that bound.
    QTest::newRow("0.02 is no activity") << 0.02f << false;
    QTest::newRow("0.0201 is activity") << 0.0201f << true;
}

void tst_RecordingAutoStop::microphoneActivityKeepsARunAlive()
{
    QFETCH(float, peak);
    QFETCH(bool, fires);

    Rig rig;
    rig.preferences.setMonologueNudgeEnabled(true);
    rig.preferences.setMonologueNudgeThresholdSeconds(90);
    rig.preferences.setAutoStopRecording(false);
    ExposedRecordingCoordinator &coordinator = rig.make();
    rig.startRecording();
    rig.tracker().onSpeakerChange(1);
    const auto keepPeak = connect(&coordinator, &RecordingCoordinator::micLevelChanged, this,
                                  [&rig, peak] { rig.fakeCapture.peak = peak; });
    rig.fakeCapture.peak = peak;
    // With pulses the run passes the 90 s threshold and fires. Without them it ends at the 60 s
    // silence limit, so at 91 s the detector is idle and nothing has been shown.
    rig.clock.advance(91s);
    disconnect(keepPeak);
    // The panel may still be null when nothing was shown, which counts as zero showings.
    QCOMPARE(rig.panel ? rig.panel->shows : 0, fires ? 1 : 0);
    QCOMPARE(coordinator.monologueDetector().state().kind,
             fires ? MonologueDetector::State::Kind::fired : MonologueDetector::State::Kind::idle);
}

void tst_RecordingAutoStop::nudgeShowsAndDismisses()
{
    Rig rig;
    rig.preferences.setMonologueNudgeEnabled(true);
    rig.preferences.setMonologueNudgeThresholdSeconds(10);
    ExposedRecordingCoordinator &coordinator = rig.make();
    rig.startRecording();
    // Taken before the advance: the run starts with the speaker change 2 s into the recording, and
    // the panel must receive that moment, not the start of the recording.
    const QDateTime runStart = rig.clock.now().addSecs(2);
    rig.clock.advance(2s);
    rig.tracker().onSpeakerChange(0);
    LogCapture log;
    // The run is 9.75 s old here, one tick below the threshold of 10 s. The next 250 ms make it
    // fire.
    rig.clock.advance(9750ms);
    QCOMPARE(rig.panel ? rig.panel->shows : 0, 0);
    rig.clock.advance(250ms);
    QCOMPARE(rig.panel->shows, 1);
    QCOMPARE(rig.panel->lastRunStartedAt, runStart);
    QCOMPARE(rig.panel->lastAutoDismissAfter, qint64(10));
    QVERIFY(log.contains(
        category, QStringLiteral("MonologueNudge: presenting window (autoDismissAfter=10s)")));

    rig.panel->dismiss();
    QCOMPARE(coordinator.monologueDetector().state(), MonologueDetector::State::idle());
    // The auto-dismiss preference is read at each showing.
    rig.preferences.setMonologueNudgeAutoDismissSeconds(0);
    rig.clock.advance(60s); // past the cooldown
    rig.tracker().onSpeakerChange(2);
    rig.clock.advance(10s);
    QCOMPARE(rig.panel->shows, 2);
    QCOMPARE(rig.panel->lastAutoDismissAfter, qint64(0));
}

void tst_RecordingAutoStop::nudgeOffSendsNoTicks()
{
    Rig rig;
    rig.preferences.setMonologueNudgeEnabled(true);
    rig.preferences.setMonologueNudgeThresholdSeconds(5);
    ExposedRecordingCoordinator &coordinator = rig.make();
    rig.startRecording();
    rig.tracker().onSpeakerChange(0);
    // Switched off during the recording: the next tick already sends nothing.
    rig.preferences.setMonologueNudgeEnabled(false);
    // Six times the threshold passes. A single tick after the first 5 s would move the detector to
    // fired, so a state still at running shows that none was sent.
    rig.clock.advance(30s);
    QCOMPARE(coordinator.monologueDetector().state().kind, MonologueDetector::State::Kind::running);
    QCOMPARE(rig.panel ? rig.panel->shows : 0, 0);
}

QTEST_GUILESS_MAIN(tst_RecordingAutoStop)
#include "tst_RecordingAutoStop.moc"
