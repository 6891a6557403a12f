// "Quit Quenrow" during a recording: the question keeps the recording running
// until the user chooses "Quit", which then closes it without a transcript.

#include "CoordinatorRig.h"
#include "MeetingRecords.h"
#include "app/QuitSequence.h"
#include "app/ui/QuitConfirmation.h"
#include "recording/RecordingCoordinator.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>

using namespace quenrow;
using namespace quenrow::test;

namespace {

// Finds a button by its exact label, so a mnemonic marker in the text would prevent a match.
// Returns null when there is none, which the caller checks before using the button.
QAbstractButton *button(QMessageBox &box, const QString &text)
{
    for (QAbstractButton *each : box.buttons())
        if (each->text() == text)
            return each;
    return nullptr;
}

} // namespace

class TestQuitConfirmation : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void onlyQuitEndsTheRecording()
    {
        CoordinatorRig rig;
        ExposedRecordingCoordinator &coordinator = rig.make();
        const QUuid meetingId = rig.startRecording();
        QVERIFY(!meetingId.isNull());
        int quits = 0;
        // The sequence's last act is a callback that only counts here, so the test outlives the
        // quit and can inspect what was stored.
        QuitSequence sequence(rig.clock, [&quits] { ++quits; });
        QuitConfirmation confirmation;
        // Builds the question from the coordinator's present state and dereferences it unchecked,
        // so it may be called only while there is something to ask about, here a running
        // recording. The guarded pointer it returns shows when the box is gone.
        const auto askToQuit = [&] {
            confirmation.ask(*QuitSequence::question(coordinator.state()),
                             [&] { sequence.run(&coordinator); });
            return QPointer<QMessageBox>(confirmation.box());
        };

        QPointer<QMessageBox> box = askToQuit();
        QVERIFY(box && box->isVisible());
        QCOMPARE(box->text(), QStringLiteral("A recording is in progress. Quit anyway?"));
        QAbstractButton *cancel = button(*box, QStringLiteral("Cancel"));
        QVERIFY(cancel);
        QVERIFY(button(*box, QStringLiteral("Quit")));
        // Cancel is both the default and the escape button, so neither Enter nor Escape can end a
        // recording by accident.
        QCOMPARE(static_cast<QAbstractButton *>(box->defaultButton()), cancel);
        QCOMPARE(box->escapeButton(), cancel);
        // A second request while it asks raises the same question.
        QCOMPARE(askToQuit(), box);

        cancel->click();
        QTRY_VERIFY(!box);
        // The cancelled box is gone by now, so this asks with a new one and dismisses it from the
        // keyboard.
        QTest::keyClick(askToQuit(), Qt::Key_Escape);
        QTRY_VERIFY(!confirmation.box());
        QCOMPARE(quits, 0);
        QCOMPARE(rig.fakeCapture.stopCalls, 0);
        // After two refusals nothing has moved: capture was not stopped, the state is still
        // recording and the stored meeting has no end time.
        QVERIFY(coordinator.state().is<RecordingState::Recording>());
        QVERIFY(!storedMeetingRecord(meetingId)->endedAt);

        box = askToQuit();
        button(*box, QStringLiteral("Quit"))->click();
        QTRY_COMPARE(quits, 1);
        const std::optional<Meeting> record = storedMeetingRecord(meetingId);
        // By the time the quit callback has run, the meeting's end is already stored, so leaving
        // the process then would not lose it.
        QVERIFY(record && record->endedAt);
        QVERIFY(!record->transcribedAt);
        QCOMPARE(rig.fakeTranscriber.transcribeCalls, 0);
    }
};

QTEST_MAIN(TestQuitConfirmation)
#include "tst_QuitConfirmation.moc"
