/*
 * Runs a recording with fake capture on a manual clock and watches the talk-time nudge appear in
 * the app's own panel and go away again. The rig starts a recording, reports one speaker and moves
 * the clock to the threshold; the detector then fires and the coordinator shows the panel. The
 * tests close it by its button, by the auto-dismiss delay or by ending the recording's machinery,
 * and compare the panel with the detector's state each time.
 */
#include "CoordinatorRig.h"
#include "FakeScreenList.h"
#include "app/ui/MonologueNudgePanel.h"
#include "speakers/MonologueDetector.h"
#include "speakers/ui/MonologueNudgeView.h"

#include <QApplication>
#include <QTest>
#include <QToolButton>

using namespace quenrow;
using namespace quenrow::test;
using namespace std::chrono_literals;

namespace {

// The coordinator of the rig, but with the app's real nudge panel.
struct PanelRig
{
    CoordinatorRig rig;
    FakeScreenList screens {FakeScreenList::twoScreens(), {100, 100}};
    // Declared last so that it is destroyed first: it is built from the rig's parts and its panel
    // from the screen list, and those must outlive it.
    std::unique_ptr<ExposedRecordingCoordinator> coordinator;

    // Builds the coordinator from the rig's services, except for the panel factory and the checks.
    // The checks report both models as installed and no voice enrollment, so the result does not
    // depend on the machine.
    ExposedRecordingCoordinator &make()
    {
        RecordingChecks checks;
        checks.speechModelInstalled = [] { return true; };
        checks.diarizationModelInstalled = [] { return true; };
        checks.readEnrollment = [] { return std::optional<std::vector<float>>(); };
        coordinator = std::make_unique<ExposedRecordingCoordinator>(RecordingCoordinator::Services {
            rig.fakeCapture, rig.fakeTranscriber, rig.store, rig.fakeWebhooks, rig.fakeApiServer,
            rig.terminationDetector, rig.trackers,
            MonologueNudgePanel::factory(rig.clock, screens, [] { return true; }), checks,
            rig.preferences, rig.clock});
        return *coordinator;
    }

    // Records, and lets one speaker hold the floor until the nudge shows.
    void talkPastTheThreshold()
    {
        CalendarEvent event;
        event.title = QStringLiteral("Standup");
        event.startDate = rig.clock.now();
        QCoro::waitFor(coordinator->startRecordingNow(event, true));
        QVERIFY(coordinator->state().as<RecordingState::Recording>());
        // Speaker 0 takes the floor and nobody follows, so the run is one unbroken stretch. The 10
        // s step equals the threshold both tests set, which puts the nudge exactly at its limit,
        // with 0:10 on display.
        rig.tracker().onSpeakerChange(0);
        rig.clock.advance(10s);
    }

    MonologueNudgeWindow &window()
    {
        // The cast is unchecked. It holds because make() passes the factory of this very panel
        // class; with another factory it would be undefined behaviour.
        return static_cast<MonologueNudgePanel &>(coordinator->monologueWindow()).window();
    }
};

// Counts windows of every type, so cleanup() also notices a panel that its owner has already let
// go of but that is still on screen.
QWidgetList visibleWindows()
{
    QWidgetList visible;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible())
            visible << widget;
    }
    return visible;
}

} // namespace

// The coordinator's talk-time nudge through the app's panel adapter.
class tst_MonologueNudgePanel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup()
    {
        // Panels that faded out are gone before the next test counts.
        QTRY_VERIFY(visibleWindows().isEmpty());
    }

    void dismissingThePanelEndsTheRun()
    {
        PanelRig fixture;
        fixture.rig.preferences.setMonologueNudgeEnabled(true);
        fixture.rig.preferences.setMonologueNudgeThresholdSeconds(10);
        ExposedRecordingCoordinator &coordinator = fixture.make();
        fixture.talkPastTheThreshold();

        QWidget *panel = fixture.window().panel();
        QVERIFY(panel);
        QVERIFY(panel->isVisible());
        QCOMPARE(fixture.window().view()->elapsedText(), QStringLiteral("0:10"));
        QCOMPARE(coordinator.monologueDetector().state().kind,
                 MonologueDetector::State::Kind::fired);

        // No event loop runs between the click and the checks, so the dismissal has to reach the
        // detector and release the panel within the click itself.
        fixture.window().view()->dismissButton()->click();
        QCOMPARE(coordinator.monologueDetector().state(), MonologueDetector::State::idle());
        QVERIFY(!fixture.window().panel());
    }

    void autoDismissFollowsThePreference_data()
    {
        QTest::addColumn<qint64>("autoDismiss");
        QTest::addColumn<bool>("closes");
        QTest::newRow("10 s") << qint64(10) << true;
        // Zero switches the auto-dismiss off; it is not a delay that ends at once.
        QTest::newRow("never") << qint64(0) << false;
        // Past int's range: stays up, never wraps into a short or negative delay.
        QTest::newRow("2^32 + 5 s") << (qint64(1) << 32) + 5 << false;
    }

    void autoDismissFollowsThePreference()
    {
        QFETCH(qint64, autoDismiss);
        QFETCH(bool, closes);

        PanelRig fixture;
        fixture.rig.preferences.setMonologueNudgeEnabled(true);
        fixture.rig.preferences.setMonologueNudgeThresholdSeconds(10);
        fixture.rig.preferences.setMonologueNudgeAutoDismissSeconds(autoDismiss);
        ExposedRecordingCoordinator &coordinator = fixture.make();
        fixture.talkPastTheThreshold();
        QVERIFY(fixture.window().panel());

        // Ten seconds is just enough for the first row. It is also past the 5 s that 2^32 + 5
        // would become if cut to 32 bits, so a wrapped delay would show up here as a closed panel.
        fixture.rig.clock.advance(std::chrono::seconds(10));
        QCOMPARE(fixture.window().panel() == nullptr, closes);
        // Panel and detector must agree: a panel that timed out ends the run and leaves the
        // detector idle, while one that stays up leaves it fired.
        QCOMPARE(coordinator.monologueDetector().state().kind,
                 closes ? MonologueDetector::State::Kind::idle
                        : MonologueDetector::State::Kind::fired);

        // The end of the recording's machinery takes the panel down in any case.
        coordinator.stopSizeTicker();
        QVERIFY(!fixture.window().panel());
    }
};

QTEST_MAIN(tst_MonologueNudgePanel)
#include "tst_MonologueNudgePanel.moc"
