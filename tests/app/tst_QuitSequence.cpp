// Quitting while a recording runs: its tracks close and its record ends first,
// within a bound, and the application quits exactly once.

#include "CoordinatorRig.h"
#include "LogCapture.h"
#include "MeetingRecords.h"
#include "app/QuitSequence.h"
#include "base/Uuid.h"
#include "recording/RecordingCoordinator.h"

#include <QSignalSpy>
#include <QTest>

using namespace quenrow;
using namespace quenrow::test;
using namespace std::chrono_literals;

class tst_QuitSequence : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void questionNamesWhatWouldBeCutShort()
    {
        const QUuid id = QUuid::createUuid();
        const QDateTime at = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
        // The two factories take their arguments in opposite order: recording() wants the time
        // first, transcribing() the id.
        QCOMPARE(QuitSequence::question(RecordingState::recording(at, id)),
                 std::optional<QString>("A recording is in progress. Quit anyway?"));
        QCOMPARE(QuitSequence::question(RecordingState::transcribing(id, at)),
                 std::optional<QString>("A transcript is being made. Quit anyway?"));
        // An empty optional means there is nothing to ask about, so quitting from these states
        // needs no question.
        for (const RecordingState &state :
             {RecordingState::idle(), RecordingState::armed(), RecordingState::finished(id, at)})
            QVERIFY2(!QuitSequence::question(state), qPrintable(state.describe()));
    }

    void quitWithoutARecordingQuitsAtOnce()
    {
        CoordinatorRig rig;
        int quits = 0;
        QuitSequence sequence(rig.clock, [&quits] { ++quits; });
        sequence.run(nullptr);
        QCOMPARE(quits, 1);
        // A sequence quits once in its life, so the count stays at 1. That is also why the idle
        // coordinator below needs a sequence of its own, which brings the count to 2.
        sequence.run(nullptr);
        QCOMPARE(quits, 1);

        QuitSequence idle(rig.clock, [&quits] { ++quits; });
        idle.run(&rig.make());
        QCOMPARE(quits, 2);
        QCOMPARE(rig.fakeCapture.stopCalls, 0);
    }

    void recordingClosesWithItsEndBeforeTheQuit()
    {
        CoordinatorRig rig;
        QStringList calls;
        // Both fakes write to one list, so it shows the order of calls across capture and
        // transcriber.
        rig.fakeCapture.calls = &calls;
        rig.fakeTranscriber.calls = &calls;
        // Keeps the close pending until releaseStop(), which gives the test time to look at the
        // state in between.
        rig.fakeCapture.holdStop = true;
        ExposedRecordingCoordinator &coordinator = rig.make();
        const QUuid meetingId = rig.startRecording(QStringLiteral("event-7"));
        rig.clock.advance(42s);
        // Drops the calls made while the recording started, so the list holds only what quitting
        // causes.
        calls.clear();
        QSignalSpy states(&coordinator, &RecordingCoordinator::stateChanged);

        int quits = 0;
        QuitSequence sequence(rig.clock, [&quits] { ++quits; });
        sequence.run(&coordinator);
        QCOMPARE(calls, QStringList {"capture.stop"});
        QCOMPARE(quits, 0);
        // A second request (another signal) neither stops twice nor quits early.
        sequence.run(&coordinator);
        QCOMPARE(rig.fakeCapture.stopCalls, 1);

        // The manual clock does not move by itself, so the end stored in the record can be
        // compared with this time exactly.
        const QDateTime closedAt = rig.clock.now();
        rig.fakeCapture.releaseStop();
        // The rest of the close runs through the event loop, so the count is polled rather than
        // read at once.
        QTRY_COMPARE(quits, 1);
        QCOMPARE(calls, QStringList {"capture.stop"});
        QCOMPARE(rig.fakeTranscriber.transcribeCalls, 0);
        // Quitting ends the record without moving the coordinator to another state, and so no
        // transcription is started either.
        QCOMPARE(states.size(), 0);
        const std::optional<Meeting> record = storedMeetingRecord(meetingId);
        QVERIFY(record);
        QCOMPARE(record->endedAt, std::optional<QDateTime>(closedAt));
        QVERIFY(!record->transcribedAt);

        // The bound, had it still been armed, must not quit a second time.
        rig.clock.advance(QuitSequence::closeBound);
        QCOMPARE(quits, 1);
    }

    void captureThatFailsToCloseStillEndsTheRecord()
    {
        CoordinatorRig rig;
        // The capture reports an error instead of closing cleanly. The quit must still go ahead,
        // the record must still get its end, and the reason must reach the log with the meeting's
        // id.
        rig.fakeCapture.stopFailure =
            CaptureFailure {CaptureFailure::Kind::other, QStringLiteral("sound server gone"), {}};
        ExposedRecordingCoordinator &coordinator = rig.make();
        const QUuid meetingId = rig.startRecording();
        rig.clock.advance(10s);
        LogCapture log;
        int quits = 0;
        QuitSequence sequence(rig.clock, [&quits] { ++quits; });
        sequence.run(&coordinator);
        QTRY_COMPARE(quits, 1);
        const std::optional<Meeting> record = storedMeetingRecord(meetingId);
        QVERIFY(record && record->endedAt);
        QVERIFY(log.contains(QStringLiteral("RecordingCoordinator"),
                             QStringLiteral("Capture stop failed for %1 at quit: sound server gone")
                                 .arg(Uuid::toString(meetingId))));
    }

    void aStuckCloseQuitsAtTheBound()
    {
        CoordinatorRig rig;
        rig.fakeCapture.holdStop = true;
        ExposedRecordingCoordinator &coordinator = rig.make();
        rig.startRecording();
        int quits = 0;
        LogCapture log;
        QuitSequence sequence(rig.clock, [&quits] { ++quits; });
        sequence.run(&coordinator);
        // Stops one millisecond short of the bound to show that the sequence does wait that long;
        // the next millisecond reaches it. With the 5 s named in the message, that is 4999 ms and
        // then 5000 ms.
        rig.clock.advance(QuitSequence::closeBound - 1ms);
        QCOMPARE(quits, 0);
        rig.clock.advance(1ms);
        QCOMPARE(quits, 1);
        QVERIFY(log.contains(QStringLiteral("App"),
                             QStringLiteral("The recording did not close within 5 s; quitting "
                                            "anyway")));
        // The close finishing late quits nothing more.
        rig.fakeCapture.releaseStop();
        // Waits until the late close has really finished, since checking the count earlier would
        // prove nothing about what it does.
        QTRY_VERIFY(!coordinator.isStopping());
        QCOMPARE(quits, 1);
    }
};

QTEST_GUILESS_MAIN(tst_QuitSequence)
#include "tst_QuitSequence.moc"
