/*
 * Drives the real capture-error message box, first alone and then as the coordinator's answer to a
 * refused recording start. The alert is a coroutine: the tests start it as a task, find the box
 * among the top-level widgets, end it by a click or by deletion, and then expect the waiting task
 * to finish. With the coordinator, the start that failed stays suspended on the alert and keeps
 * its gate closed for that time.
 */
#include "CoordinatorRig.h"
#include "LogCapture.h"
#include "TaskResult.h"
#include "app/ui/CaptureErrorAlert.h"
#include "recording/RecordingCoordinator.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTest>

using namespace quenrow;
using namespace quenrow::test;

namespace {

// Hidden boxes are left out, so a box that was closed but not yet deleted no longer counts as
// open.
QList<QMessageBox *> openAlerts()
{
    QList<QMessageBox *> boxes;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        auto *box = qobject_cast<QMessageBox *>(widget);
        if (box && box->isVisible())
            boxes << box;
    }
    return boxes;
}

} // namespace

class tst_CaptureErrorAlert : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void oneOkButtonForEveryError_data();
    void oneOkButtonForEveryError();
    void refusedUserStartWaitsForTheAlert();
    void destroyedAlertEndsTheWait();
};

void tst_CaptureErrorAlert::oneOkButtonForEveryError_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("description");
    // The kind travels as an int, which needs no metatype declaration, and the test casts it back.
    QTest::newRow("microphone refused") << int(CaptureFailure::Kind::microphonePermissionDenied)
                                        << "Microphone access is turned off for Quenrow.";
    QTest::newRow("screen capture refused")
        << int(CaptureFailure::Kind::screenCapturePermissionDenied)
        << "Screen capture was not allowed.";
    QTest::newRow("anything else")
        << int(CaptureFailure::Kind::other) << "The sound server is not running.";
}

void tst_CaptureErrorAlert::oneOkButtonForEveryError()
{
    QFETCH(int, kind);
    QFETCH(QString, description);

    const auto closed = startTask(
        CaptureErrorAlert::show(CaptureFailure {CaptureFailure::Kind(kind), description, {}}));
    QTRY_COMPARE(openAlerts().size(), 1);
    // The guarded pointer turns null when the box is destroyed, which the last check of this test
    // relies on.
    QPointer<QMessageBox> box = openAlerts().first();
    QCOMPARE(box->text(), QStringLiteral("Quenrow can't start recording"));
    QCOMPARE(box->informativeText(), description);
    QCOMPARE(box->icon(), QMessageBox::Warning);
    QCOMPARE(box->windowModality(), Qt::ApplicationModal);
    const QList<QAbstractButton *> buttons = box->buttons();
    QCOMPARE(buttons.size(), 1);
    QCOMPARE(box->standardButton(buttons.first()), QMessageBox::Ok);
    // A platform theme may put a mnemonic marker in the label. text() returns a copy, so stripping
    // the marker leaves the button itself unchanged.
    QCOMPARE(buttons.first()->text().remove(u'&'), QStringLiteral("OK"));
    QVERIFY(!*closed); // show() returned at once: the caller waits without a nested loop

    buttons.first()->click();
    QTRY_VERIFY(*closed);
    QTRY_VERIFY(!box); // and the alert is gone
}

void tst_CaptureErrorAlert::refusedUserStartWaitsForTheAlert()
{
    CoordinatorRig rig;
    ExposedRecordingCoordinator &coordinator = rig.make();
    // Puts the real alert behind the coordinator's callback, so the refused start waits on an
    // actual message box.
    coordinator.showCaptureErrorAlert = &CaptureErrorAlert::show;
    const QString refused = QStringLiteral("Microphone access is turned off for Quenrow.");
    rig.fakeCapture.startFailure =
        CaptureFailure {CaptureFailure::Kind::microphonePermissionDenied, refused, {}};

    const auto failing = startTask(coordinator.startRecordingNow(std::nullopt, true));
    QTRY_COMPARE(openAlerts().size(), 1);
    QCOMPARE(openAlerts().first()->informativeText(), refused);
    // The coordinator is already back to idle with its failure message set while the alert is
    // still open; only the start call itself is unfinished.
    QCOMPARE(coordinator.state(), RecordingState::idle());
    QCOMPARE(coordinator.captureStartFailureMessage(), std::optional(refused));

    // The start holds its gate while the alert is up.
    LogCapture log;
    // This waits for the second start to complete. It can return only because a duplicate is
    // turned away at once; if it queued behind the open alert, the test would hang here.
    QCoro::waitFor(coordinator.startRecordingNow(std::nullopt, true));
    QVERIFY(log.contains(QStringLiteral("RecordingCoordinator"),
                         QStringLiteral("Capture start already in progress; ignoring duplicate "
                                        "request")));
    QVERIFY(!*failing);

    openAlerts().first()->buttons().first()->click();
    QTRY_VERIFY(*failing);
    // A default-constructed gate is the open one: the finished start must leave nothing held, or
    // later starts would be ignored as duplicates.
    QCOMPARE(coordinator.captureStartGate(), CaptureStartGate {});
    QTRY_VERIFY(openAlerts().isEmpty());
}

void tst_CaptureErrorAlert::destroyedAlertEndsTheWait()
{
    CoordinatorRig rig;
    ExposedRecordingCoordinator &coordinator = rig.make();
    coordinator.showCaptureErrorAlert = &CaptureErrorAlert::show;
    rig.fakeCapture.startFailure = CaptureFailure {
        CaptureFailure::Kind::other, QStringLiteral("The sound server went away."), {}};
    const auto failing = startTask(coordinator.startRecordingNow(std::nullopt, true));
    QTRY_COMPARE(openAlerts().size(), 1);

    // Gone without `finished`, as top-level windows go at exit.
    delete openAlerts().first();
    // Nobody clicked, so the box's destruction alone has to resume the start. Otherwise the task
    // would stay suspended and its gate would stay held.
    QTRY_VERIFY(*failing);
    QCOMPARE(coordinator.captureStartGate(), CaptureStartGate {});
}

QTEST_MAIN(tst_CaptureErrorAlert)
#include "tst_CaptureErrorAlert.moc"
