/*
 * Pins down the order of the onboarding steps, the step a launch opens and the states of the
 * screen capture permission. The step's raw value doubles as its position in the list of all
 * cases, so reordering or inserting a step breaks the first test. The other two tests are tables,
 * with a _data function that supplies the rows for the test of the same name. No state is carried
 * from one test to the next.
 */
#include "onboarding/OnboardingStep.h"
#include "onboarding/ScreenCaptureOnboardingState.h"

#include <QTest>

using namespace quenrow;

// QVariant needs this to hold the optional step in the "expected" column.
Q_DECLARE_METATYPE(std::optional<OnboardingStep>)

class TestOnboardingSteps : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void rawValuesFollowTheFlow()
    {
        const QList<OnboardingStep> steps = OnboardingSteps::allCases();
        QCOMPARE(steps.size(), 5);
        // Checks both directions, so each position maps to one raw value and back to the same
        // step.
        for (int raw = 0; raw < steps.size(); ++raw) {
            QCOMPARE(OnboardingSteps::rawValue(steps[raw]), raw);
            QCOMPARE(OnboardingSteps::fromRawValue(raw), std::optional(steps[raw]));
        }
        QCOMPARE(steps.first(), OnboardingStep::welcome);
        QCOMPARE(steps[2], OnboardingStep::recording);
        QCOMPARE(steps.last(), OnboardingStep::fyi);
        // The valid raw values are 0 to 4, so -1 and 5 are the nearest ones outside; they must
        // give an empty optional rather than a clamped step.
        for (const int outside : {-1, 5, 1000})
            QVERIFY2(!OnboardingSteps::fromRawValue(outside), qPrintable(QString::number(outside)));
        // Back never leaves the flow.
        QCOMPARE(OnboardingSteps::previous(OnboardingStep::welcome), OnboardingStep::welcome);
        QCOMPARE(OnboardingSteps::previous(OnboardingStep::fyi), OnboardingStep::customize);
    }

    void launchOpensTheStepTheFlagsCallFor_data()
    {
        QTest::addColumn<bool>("didCompleteOnboarding");
        QTest::addColumn<bool>("didAskRecordingPermissions");
        QTest::addColumn<std::optional<OnboardingStep>>("expected");
        QTest::newRow("first run") << false << false << std::optional(OnboardingStep::welcome);
        // Asked on the recording page, then the window was closed before finishing.
        QTest::newRow("asked but never finished")
            << false << true << std::optional(OnboardingStep::welcome);
        // Completed but never asked: only the recording step is opened, not the whole flow again.
        QTest::newRow("set up before recording existed")
            << true << false << std::optional(OnboardingStep::recording);
        // An empty optional means that there is no step to open at launch.
        QTest::newRow("set up") << true << true << std::optional<OnboardingStep>();
    }

    void launchOpensTheStepTheFlagsCallFor()
    {
        QFETCH(bool, didCompleteOnboarding);
        QFETCH(bool, didAskRecordingPermissions);
        QFETCH(std::optional<OnboardingStep>, expected);
        QCOMPARE(OnboardingSteps::launchStep(didCompleteOnboarding, didAskRecordingPermissions),
                 expected);
    }

    void screenCaptureStates_data()
    {
        QTest::addColumn<ScreenCaptureOnboardingState>("state");
        QTest::addColumn<ScreenCaptureOnboardingState>("expected");
        QTest::addColumn<bool>("hasAccess");
        QTest::addColumn<bool>("needsRestart");
        using S = ScreenCaptureOnboardingStates;
        // The state functions are called here, while the table is built; the test then compares
        // their results and asks the two predicates about them.
        QTest::newRow("initial, granted")
            << S::initial(true) << ScreenCaptureOnboardingState::granted << true << false;
        QTest::newRow("initial, not granted")
            << S::initial(false) << ScreenCaptureOnboardingState::needsAccess << false << false;
        // Access and restart are separate answers: a grant that comes from a request counts as
        // access but still calls for a restart, unlike one found at the start.
        QTest::newRow("request granted")
            << S::afterRequest(false, true) << ScreenCaptureOnboardingState::grantedNeedsRestart
            << true << true;
        QTest::newRow("request refused")
            << S::afterRequest(false, false) << ScreenCaptureOnboardingState::needsAccess << false
            << false;
    }

    void screenCaptureStates()
    {
        QFETCH(ScreenCaptureOnboardingState, state);
        QFETCH(ScreenCaptureOnboardingState, expected);
        QFETCH(bool, hasAccess);
        QFETCH(bool, needsRestart);
        QCOMPARE(state, expected);
        QCOMPARE(ScreenCaptureOnboardingStates::hasAccess(state), hasAccess);
        QCOMPARE(ScreenCaptureOnboardingStates::needsRestart(state), needsRestart);
    }
};

QTEST_GUILESS_MAIN(TestOnboardingSteps)
#include "tst_OnboardingSteps.moc"
