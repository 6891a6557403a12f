#include "recording/RecordingState.h"

#include <QTest>

using namespace quenrow;

namespace {

const QUuid meetingA = QUuid::fromString(QStringLiteral("3F2504E0-4F89-11D3-9A0C-0305E82C3301"));
const QUuid meetingB = QUuid::fromString(QStringLiteral("7C9E6679-7425-40DE-944B-E07FC1F90AE7"));
const QDateTime nine(QDate(2025, 3, 4), QTime(9, 0), Qt::UTC);

TranscriptionFailureContext failure()
{
    return {meetingA,
            QStringLiteral("/data/recordings/A"),
            nine,
            nine.addSecs(600),
            QStringLiteral("event-1"),
            QStringLiteral("Transcription failed."),
            RecordingFailureKind::transcriptionRetryable};
}

RecordingState failed(void (*change)(TranscriptionFailureContext &))
{
    TranscriptionFailureContext context = failure();
    change(context);
    return RecordingState::transcriptionFailed(context);
}

} // namespace

class tst_RecordingState : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void equalityComparesEveryField_data();
    void equalityComparesEveryField();
    void describeNamesTheCaseAndItsFields();
};

void tst_RecordingState::equalityComparesEveryField_data()
{
    QTest::addColumn<RecordingState>("left");
    QTest::addColumn<RecordingState>("right");
    QTest::addColumn<bool>("equal");

    const RecordingState recording = RecordingState::recording(nine, meetingA);
    QTest::newRow("recording, same fields")
        << recording << RecordingState::recording(nine, meetingA) << true;
    QTest::newRow("recording, same id, other start")
        << recording << RecordingState::recording(nine.addSecs(1), meetingA) << false;
    QTest::newRow("recording, other id")
        << recording << RecordingState::recording(nine, meetingB) << false;
    QTest::newRow("transcribing, other start")
        << RecordingState::transcribing(meetingA, nine)
        << RecordingState::transcribing(meetingA, nine.addMSecs(1)) << false;
    QTest::newRow("finished, other meeting") << RecordingState::finished(meetingA, nine)
                                             << RecordingState::finished(meetingB, nine) << false;
    QTest::newRow("same payload, other case") << RecordingState::transcribing(meetingA, nine)
                                              << RecordingState::finished(meetingA, nine) << false;
    QTest::newRow("failed, same context") << RecordingState::transcriptionFailed(failure())
                                          << RecordingState::transcriptionFailed(failure()) << true;
    QTest::newRow("failed, only the message differs")
        << RecordingState::transcriptionFailed(failure())
        << failed([](auto &c) { c.message = QStringLiteral("Other."); }) << false;
    QTest::newRow("failed, only the kind differs")
        << RecordingState::transcriptionFailed(failure())
        << failed([](auto &c) { c.kind = RecordingFailureKind::captureIncomplete; }) << false;
    QTest::newRow("failed, only the event id differs")
        << RecordingState::transcriptionFailed(failure())
        << failed([](auto &c) { c.calendarEventId.reset(); }) << false;
    QTest::newRow("failed, only the folder differs")
        << RecordingState::transcriptionFailed(failure())
        << failed([](auto &c) { c.directory = QStringLiteral("/tmp/x"); }) << false;
    QTest::newRow("idle and idle") << RecordingState::idle() << RecordingState() << true;
    QTest::newRow("idle and armed") << RecordingState::idle() << RecordingState::armed() << false;
}

void tst_RecordingState::equalityComparesEveryField()
{
    QFETCH(RecordingState, left);
    QFETCH(RecordingState, right);
    QFETCH(bool, equal);

    QCOMPARE(left == right, equal);
    QCOMPARE(right == left, equal);
}

void tst_RecordingState::describeNamesTheCaseAndItsFields()
{
    QCOMPARE(RecordingState::recording(nine, meetingA).describe(),
             QStringLiteral("recording(startedAt: 2025-03-04T09:00:00Z, "
                            "meetingId: 3F2504E0-4F89-11D3-9A0C-0305E82C3301)"));
    QCOMPARE(RecordingState::idle().describe(), QStringLiteral("idle"));
    const QString failedText = RecordingState::transcriptionFailed(failure()).describe();
    QVERIFY2(failedText.startsWith(QStringLiteral("transcriptionFailed(meetingId: 3F2504E0")),
             qPrintable(failedText));
    QVERIFY(failedText.contains(QStringLiteral("message: \"Transcription failed.\"")));
    QVERIFY(failedText.contains(QStringLiteral("kind: transcriptionRetryable")));
}

QTEST_GUILESS_MAIN(tst_RecordingState)
#include "tst_RecordingState.moc"
