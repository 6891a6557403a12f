/*
 * Checks what the coordinator does with a recording whose transcription failed: when a retry runs,
 * what it leaves on disk, in the store and in the published state, and what dismissing a result
 * clears. Each test makes a coordinator through the rig, and FailedRecording can then put it in
 * the failure state with matching files and record. Spies are attached after that, so they count
 * only what the tested call publishes. Time comes from the rig's clock, moved by hand, so a delay
 * of 300 s passes at once.
 */
#include "CoordinatorRig.h"
#include "LogCapture.h"
#include "VirtualTime.h"
#include "base/Uuid.h"
#include "meetings/Meeting.h"
#include "platform/paths/DataFolders.h"
#include "recording/RecordingCoordinator.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

using namespace quenrow;
using namespace quenrow::test;
using namespace std::chrono_literals;

namespace {

using Rig = CoordinatorRig;

// Writes exactly the given number of zero bytes. The folder must exist, because opening a file
// creates none. A failed QVERIFY leaves only this function, so the caller runs on after a failed
// write.
void writeTrack(const QString &directory, const QString &name, qint64 bytes)
{
    QFile file(directory + QLatin1Char('/') + name);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.write(QByteArray(bytes, '\0')) == bytes);
}

// A recording whose transcription failed: its folder with both tracks, its record
// and the failure state.
struct FailedRecording
{
    QUuid meetingId = QUuid::createUuid();
    QString directory;
    TranscriptionFailureContext context;

    // Needs rig.make() to have run, since it sets the state on rig.coordinator. There is no
    // destructor that cleans up, so files, record and state outlast the object. If the save fails,
    // the constructor returns before the failure state is set.
    FailedRecording(Rig &rig, qint64 trackBytes,
                    RecordingFailureKind kind = RecordingFailureKind::transcriptionRetryable)
    {
        directory = DataFolders::recordingsDirectory(meetingId);
        writeTrack(directory, QStringLiteral("mic.wav"), trackBytes);
        writeTrack(directory, QStringLiteral("system.wav"), trackBytes);
        // The recording ran from 1800 s to 60 s before now, so for 1740 s. Neither end is the
        // present time, which lets the tests tell the recording's dates from the retry's.
        const QDateTime startedAt = rig.clock.now().addSecs(-1800);
        const QDateTime endedAt = rig.clock.now().addSecs(-60);
        Meeting record;
        record.id = meetingId;
        record.title = QStringLiteral("Standup");
        record.startedAt = startedAt;
        record.endedAt = endedAt;
        record.calendarEventId = QStringLiteral("standup-1");
        QVERIFY(rig.store.save(record).ok());
        // The values go in by position. The two dates stand side by side, as do the event id and
        // the message, and swapping either pair would still compile.
        context = {meetingId,
                   directory,
                   startedAt,
                   endedAt,
                   QStringLiteral("standup-1"),
                   QStringLiteral("The first attempt failed."),
                   kind};
        rig.coordinator->setState(RecordingState::transcriptionFailed(context));
    }
};

} // namespace

class tst_RecordingRetry : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void retryOutsideARetryableFailureDoesNothing_data();
    void retryOutsideARetryableFailureDoesNothing();
    void failingRetryReplacesOnlyTheMessage_data();
    void failingRetryReplacesOnlyTheMessage();
    void successfulRetryFinishes();
    void successfulRetryOfAnEmptyRecordingDeletesIt_data();
    void successfulRetryOfAnEmptyRecordingDeletesIt();
    void dismissal_data();
    void dismissal();
};

void tst_RecordingRetry::retryOutsideARetryableFailureDoesNothing_data()
{
    QTest::addColumn<QString>("state");
    QTest::newRow("capture incomplete") << "incomplete";
    QTest::newRow("idle") << "idle";
    QTest::newRow("armed") << "armed";
    QTest::newRow("finished") << "finished";
    QTest::newRow("recording") << "recording";
}

void tst_RecordingRetry::retryOutsideARetryableFailureDoesNothing()
{
    QFETCH(QString, state);

    Rig rig;
    ExposedRecordingCoordinator &coordinator = rig.make();
    // The object lives only for this statement; the state and files it made stay. The idle row
    // matches no branch and tests the state that make() leaves.
    if (state == QLatin1String("incomplete"))
        FailedRecording failed(rig, 96044, RecordingFailureKind::captureIncomplete);
    else if (state == QLatin1String("armed"))
        coordinator.setState(RecordingState::armed());
    else if (state == QLatin1String("finished"))
        coordinator.setState(RecordingState::finished(QUuid::createUuid(), rig.clock.now()));
    else if (state == QLatin1String("recording"))
        rig.startRecording();
    const RecordingState before = coordinator.state();
    QSignalSpy states(&coordinator, &RecordingCoordinator::stateChanged);

    QCoro::waitFor(coordinator.retryFailedTranscription());
    QCOMPARE(states.size(), 0);
    QCOMPARE(coordinator.state(), before);
    QCOMPARE(rig.fakeTranscriber.transcribeCalls, 0);
}

void tst_RecordingRetry::failingRetryReplacesOnlyTheMessage_data()
{
    QTest::addColumn<bool>("fails");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("message");

    // Expected when the transcriber gives no reason of its own: its error has no text, or it
    // reports none and leaves no new transcript.
    const QString missing = QStringLiteral("Transcription completed without writing "
                                           "transcript.json.");
    QTest::addColumn<bool>("earlier"); // a transcript from an earlier run is in the folder
    QTest::newRow("transcriber error") << true << "The speech model could not be loaded."
                                       << "The speech model could not be loaded." << false;
    QTest::newRow("error without text") << true << "" << missing << false;
    QTest::newRow("no transcript written") << false << "" << missing << false;
    QTest::newRow("only an earlier run's transcript") << false << "" << missing << true;
}

void tst_RecordingRetry::failingRetryReplacesOnlyTheMessage()
{
    QFETCH(bool, fails);
    QFETCH(QString, error);
    QFETCH(QString, message);
    QFETCH(bool, earlier);

    Rig rig;
    ExposedRecordingCoordinator &coordinator = rig.make();
    FailedRecording failed(rig, 96044);
    if (earlier) {
        // Closed at the end of this block, so its bytes are on disk before the retry. The row
        // still expects a failure: an older transcript must not count as the retry's result.
        QFile stale(failed.directory + QStringLiteral("/transcript.json"));
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.write(R"({"segments":[]})");
    }
    if (fails)
        rig.fakeTranscriber.result = Failure {error};
    rig.fakeTranscriber.transcriptBytes.clear();
    // Keeps the states as they arrive, because transcribing is already gone when waitFor() returns
    // and coordinator.state() shows only the last one.
    QList<RecordingState> published;
    connect(&coordinator, &RecordingCoordinator::stateChanged, this,
            [&published](const RecordingState &state) { published << state; });
    // Moves the present away from the moment the failure was set up. Transcribing must carry this
    // later time, while the transcriber still gets a start 1810 s and an end 70 s in the past.
    rig.clock.advance(10s);
    LogCapture log;

    QCoro::waitFor(coordinator.retryFailedTranscription());
    QCOMPARE(published.size(), 2);
    QCOMPARE(published.first(), RecordingState::transcribing(failed.meetingId, rig.clock.now()));
    // The recording's own dates and event, not those of the retry; no tracker.
    QCOMPARE(rig.fakeTranscriber.lastStartedAt, failed.context.startedAt);
    QCOMPARE(rig.fakeTranscriber.lastEndedAt, failed.context.endedAt);
    QCOMPARE(rig.fakeTranscriber.lastCalendarEventId, failed.context.calendarEventId);
    QCOMPARE(rig.fakeTranscriber.lastDirectory, failed.directory);
    QVERIFY(!rig.fakeTranscriber.lastTracker);

    // The whole context is compared with just the message replaced. The kind stays
    // transcriptionRetryable, so another retry remains possible.
    TranscriptionFailureContext expected = failed.context;
    expected.message = message;
    QCOMPARE(coordinator.state(), RecordingState::transcriptionFailed(expected));
    // The log keeps the transcriber's own text even when it is empty: for the error without text
    // the line ends after the colon and space, while the state carries the fallback message.
    QCOMPARE(log.messages(QStringLiteral("RecordingCoordinator")).filter(QStringLiteral("retry")),
             QStringList {QStringLiteral("Transcription retry failed for %1: %2")
                              .arg(Uuid::toString(failed.meetingId), fails ? error : message)});
    QVERIFY(QFileInfo(failed.directory + QStringLiteral("/mic.wav")).isFile());
    QVERIFY(rig.store.meeting(failed.meetingId));
}

void tst_RecordingRetry::successfulRetryFinishes()
{
    Rig rig;
    ExposedRecordingCoordinator &coordinator = rig.make();
    FailedRecording failed(rig, 96044);
    const QUuid app = QUuid::createUuid();
    rig.fakeWebhooks.accepting = {app};
    rig.clock.advance(10s);

    QCoro::waitFor(coordinator.retryFailedTranscription());
    QCOMPARE(coordinator.state(), RecordingState::finished(failed.meetingId, rig.clock.now()));
    const std::optional<Meeting> record = rig.store.meeting(failed.meetingId);
    QVERIFY(record);
    // The end of the recording stays as it was; transcribedAt takes the time of the retry, 70 s
    // after that end.
    QCOMPARE(record->endedAt, std::optional(failed.context.endedAt));
    QCOMPARE(record->transcribedAt, std::optional(rig.clock.now()));
    QCOMPARE(record->deliveredTo, QStringList {Uuid::toString(app)});
    QCOMPARE(rig.fakeWebhooks.notified, QList<QUuid> {failed.meetingId});

    // A finished retry clears itself like a finished stop.
    rig.clock.advance(299s);
    // After 299 s the result is still shown, and the next second completes the 300 s. The clearing
    // may need a turn of the event loop, so the last check polls.
    QVERIFY(coordinator.state().is<RecordingState::Finished>());
    rig.clock.advance(1s);
    QTRY_COMPARE(coordinator.state(), RecordingState::idle());
}

void tst_RecordingRetry::successfulRetryOfAnEmptyRecordingDeletesIt_data()
{
    QTest::addColumn<QString>("folder"); // the failure's folder
    QTest::newRow("the meeting's own folder") << "own";
    QTest::newRow("the recordings root") << "root";
    QTest::newRow("another meeting's folder") << "other";
}

void tst_RecordingRetry::successfulRetryOfAnEmptyRecordingDeletesIt()
{
    QFETCH(QString, folder);

    Rig rig;
    ExposedRecordingCoordinator &coordinator = rig.make();
    // At 9999 bytes a track the recording counts as empty and is deleted, while one with the 96044
    // bytes of the other tests is kept and finished.
    FailedRecording failed(rig, 9999);
    const QString other = DataFolders::recordingsDirectory(QUuid::createUuid());
    writeTrack(other, QStringLiteral("mic.wav"), 9999);
    // The constructor has already published the failure with the meeting's own folder; these rows
    // publish it again with another one. Deleting by that path would take every recording for the
    // root, or another meeting's tracks.
    if (folder != QLatin1String("own")) {
        // A failure naming a folder the meeting does not own must not delete it.
        failed.directory = folder == QLatin1String("root") ? DataFolders::recordingsRoot() : other;
        failed.context.directory = failed.directory;
        coordinator.setState(RecordingState::transcriptionFailed(failed.context));
    }
    QSignalSpy sizes(&coordinator, &RecordingCoordinator::currentSizesChanged);
    QSignalSpy mic(&coordinator, &RecordingCoordinator::microphoneCaptureStateChanged);
    QSignalSpy system(&coordinator, &RecordingCoordinator::systemAudioCaptureStateChanged);
    LogCapture log;

    QCoro::waitFor(coordinator.retryFailedTranscription());
    QCOMPARE(coordinator.state(), RecordingState::idle());
    // Checked alike in each row: record and own folder go even when the failure names another
    // place, so the folder to delete has to follow from the meeting id.
    QVERIFY(!rig.store.meeting(failed.meetingId));
    // Its own folder goes with its record; every other recording stays.
    QVERIFY(!QFileInfo::exists(DataFolders::recordingsDirectoryPath(failed.meetingId)));
    QVERIFY(QFileInfo(other + QStringLiteral("/mic.wav")).isFile());
    QVERIFY(log.contains(QStringLiteral("RecordingCoordinator"),
                         QStringLiteral("Cleaning up empty recording %1 after successful retry")
                             .arg(Uuid::toString(failed.meetingId))));
    QVERIFY(rig.fakeWebhooks.notified.isEmpty());
    QCOMPARE(rig.fakeApiServer.startCalls, 0);
    // The indicators belong to capture, which a retry does not touch.
    QCOMPARE(sizes.size(), 0);
    QCOMPARE(mic.size(), 0);
    QCOMPARE(system.size(), 0);
}

void tst_RecordingRetry::dismissal_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("cleared");
    QTest::newRow("finished") << "finished" << true;
    QTest::newRow("retryable failure") << "retryable" << true;
    QTest::newRow("capture incomplete") << "incomplete" << true;
    QTest::newRow("recording") << "recording" << false;
    QTest::newRow("armed") << "armed" << false;
}

void tst_RecordingRetry::dismissal()
{
    QFETCH(QString, state);
    QFETCH(bool, cleared);

    Rig rig;
    ExposedRecordingCoordinator &coordinator = rig.make();
    std::optional<FailedRecording> failed;
    if (state == QLatin1String("finished")) {
        // A real stop's result, with its clearing pending.
        rig.startRecording();
        // Puts a track into the folder capture is using, so the stop has audio to transcribe and
        // can end in Finished.
        writeTrack(*rig.fakeCapture.directory, QStringLiteral("mic.wav"), 96044);
        QCoro::waitFor(coordinator.stopRecording());
        QVERIFY(coordinator.state().is<RecordingState::Finished>());
    } else if (state == QLatin1String("retryable")) {
        failed.emplace(rig, 96044);
    } else if (state == QLatin1String("incomplete")) {
        failed.emplace(rig, 96044, RecordingFailureKind::captureIncomplete);
    } else if (state == QLatin1String("recording")) {
        rig.startRecording();
    } else {
        coordinator.armNextMeeting(std::nullopt);
    }
    const RecordingState before = coordinator.state();
    QSignalSpy states(&coordinator, &RecordingCoordinator::stateChanged);

    coordinator.dismissFinished();
    // One publication is expected in every row, also where nothing is cleared: dismissing while
    // recording or armed publishes the unchanged state once.
    QCOMPARE(states.size(), 1);
    QCOMPARE(coordinator.state(), cleared ? RecordingState::idle() : before);
    // The static function must reach the coordinator's result from the earlier state alone.
    QCOMPARE(RecordingCoordinator::stateAfterDismissingResult(before), coordinator.state());
    if (failed) // nothing on disk goes
        QVERIFY(QFileInfo(failed->directory + QStringLiteral("/mic.wav")).isFile());
    if (state == QLatin1String("recording"))
        QCOMPARE(rig.fakeCapture.stopCalls, 0);

    // The pending clearing of a dismissed result finds nothing to clear.
    rig.clock.advance(300s);
    settle();
    QCOMPARE(coordinator.state(), cleared ? RecordingState::idle() : before);
}

// Makes a main() with an event loop, which waitFor() and QTRY need, but without a display. The
// class is declared in a .cpp, so its moc output has to be included below.
QTEST_GUILESS_MAIN(tst_RecordingRetry)
#include "tst_RecordingRetry.moc"
