// The launch rule: onboarding or the calendar flow, from the two flags.

#include "IsolatedHome.h"
#include "app/ui/AppDelegate.h"
#include "onboarding/ui/OnboardingView.h"
#include "onboarding/ui/OnboardingWindow.h"
#include "onboarding/ui/OnboardingWindowController.h"
#include "preferences/UserPreferences.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>

#include <memory>
#include <optional>

using namespace quenrow;

// Lets the optional step be a test data column, so a row can also say that no onboarding opens.
Q_DECLARE_METATYPE(std::optional<OnboardingStep>)

namespace {

// Looks through the whole application rather than asking the delegate, so a second or stray
// onboarding window would be found too.
QList<OnboardingWindow *> shownOnboardingWindows()
{
    QList<OnboardingWindow *> shown;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *window = qobject_cast<OnboardingWindow *>(widget); window && window->isVisible())
            shown << window;
    }
    return shown;
}

} // namespace

class TestOnboardingLaunch : public QObject
{
    Q_OBJECT

private:
    // The shared preferences live as long as the process: one home for all.
    std::unique_ptr<test::IsolatedHome> m_home;

    // Both flags are written before the delegate launches, because the launch decides by them. The
    // preferences are shared by the whole process, so setting both each time keeps a test from
    // inheriting what an earlier one left. Each caller ends its delegate with
    // applicationWillTerminate().
    std::unique_ptr<AppDelegate> launch(bool didCompleteOnboarding, bool didAskRecordingPermissions)
    {
        UserPreferences &preferences = UserPreferences::shared();
        preferences.setDidCompleteOnboarding(didCompleteOnboarding);
        preferences.setDidAskRecordingPermissions(didAskRecordingPermissions);
        auto delegate = std::make_unique<AppDelegate>();
        delegate->applicationDidFinishLaunching();
        return delegate;
    }

private Q_SLOTS:
    // Runs before the test functions, so the isolated home is in place when launch() first asks
    // for the shared preferences.
    void initTestCase() { m_home = std::make_unique<test::IsolatedHome>(); }

    void flagsDecideBetweenOnboardingAndTheCalendarFlow_data()
    {
        QTest::addColumn<bool>("didCompleteOnboarding");
        QTest::addColumn<bool>("didAskRecordingPermissions");
        QTest::addColumn<std::optional<OnboardingStep>>("opened");
        // Without completed onboarding the window opens at the welcome step, whatever the second
        // flag says; the next row differs only in that flag.
        QTest::newRow("first run") << false << false << std::optional(OnboardingStep::welcome);
        QTest::newRow("asked, never finished")
            << false << true << std::optional(OnboardingStep::welcome);
        // Onboarding was completed but the recording permissions were never asked for, so only
        // that part is caught up on: the window opens directly at the recording step.
        QTest::newRow("set up before recording")
            << true << false << std::optional(OnboardingStep::recording);
        // The empty optional stands for no onboarding window, and this is the one row where the
        // calendar flow starts at launch.
        QTest::newRow("set up") << true << true << std::optional<OnboardingStep>();
    }

    void flagsDecideBetweenOnboardingAndTheCalendarFlow()
    {
        QFETCH(bool, didCompleteOnboarding);
        QFETCH(bool, didAskRecordingPermissions);
        QFETCH(std::optional<OnboardingStep>, opened);
        auto delegate = launch(didCompleteOnboarding, didAskRecordingPermissions);

        const QList<OnboardingWindow *> shown = shownOnboardingWindows();
        // The two outcomes exclude each other: an opened step means one window and no calendar
        // flow, an empty one means no window and a started flow.
        QCOMPARE(delegate->calendarFlowStarted(), !opened);
        QCOMPARE(shown.size(), opened ? 1 : 0);
        if (opened) {
            QCOMPARE(shown.first(), delegate->onboarding().window());
            QCOMPARE(delegate->onboarding().view()->initialStep(), *opened);
        }
        delegate->applicationWillTerminate();
    }

    void finishingOnboardingStartsTheCalendarFlow()
    {
        // These flags open the window at the recording step, from where a single click on the
        // primary button finishes onboarding. The flow must then start within that click, as no
        // event loop runs before the check.
        auto delegate = launch(true, false);
        OnboardingView *view = delegate->onboarding().view();
        QVERIFY(view);
        QVERIFY(!delegate->calendarFlowStarted());
        view->primaryButton()->click();
        QVERIFY(delegate->calendarFlowStarted());
        QVERIFY(shownOnboardingWindows().isEmpty());
        delegate->applicationWillTerminate();
    }

    void closingOnboardingKeepsTheCalendarFlowOff()
    {
        auto delegate = launch(false, false);
        OnboardingWindow *window = delegate->onboarding().window();
        // The window is closed only after it has really come up on screen, as it would be by a
        // user.
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QVERIFY(window->close());
        QVERIFY(shownOnboardingWindows().isEmpty());
        QVERIFY(!delegate->calendarFlowStarted());
        // Closing is not finishing: the flag stays false, so by the launch rule the next start
        // would open the welcome step again.
        QVERIFY(!UserPreferences::shared().didCompleteOnboarding());
        delegate->applicationWillTerminate();
    }
};

QTEST_MAIN(TestOnboardingLaunch)
#include "tst_OnboardingLaunch.moc"
