// The onboarding window offscreen, over a real calendar database and the
// test's own defaults file; permissions as a fake sound server answers them.

#include "CalendarTesting.h"
#include "FakeCapturePermissions.h"
#include "FakeSoundBackend.h"
#include "IsolatedHome.h"
#include "alerts/AudioEngine.h"
#include "base/ManualClock.h"
#include "calendar/EventStore.h"
#include "onboarding/ui/OnboardingView.h"
#include "onboarding/ui/OnboardingWindow.h"
#include "onboarding/ui/OnboardingWindowController.h"
#include "onboarding/ui/PermissionRow.h"
#include "onboarding/ui/RecordingPermissionsStep.h"
#include "onboarding/ui/StepDots.h"
#include "platform/calendar/CalendarDatabase.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/notifications/NotificationHub.h"
#include "preferences/UserPreferences.h"
#include "recording/RecordingCoordinator.h"

#include <QApplication>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

using namespace quenrow;

namespace {

// The key is spelled out as a literal, so if the product starts storing this answer under another
// name, the checks on the stored file fail.
const QString didCompleteOnboarding = QStringLiteral("didCompleteOnboarding");
const QString didAskRecordingPermissions = QStringLiteral("didAskRecordingPermissions");

// Members are built in this order and destroyed in reverse. Each one takes references to those
// above it, so the order matters: the defaults need the home folder, the preferences need the
// defaults and the hub, and the controller comes last because it uses nearly all of them.
struct Rig
{
    test::IsolatedHome home;
    ManualClock clock;
    UserDefaults defaults {home.configHome()
                           + QStringLiteral("/org.quenrow.Quenrow/defaults.json")};
    NotificationHub hub;
    UserPreferences preferences {defaults, hub};
    test::FakeSoundBackend sounds {clock};
    AudioEngine audio {sounds, preferences, clock};
    EventStore eventStore {clock};
    // Tests that need other answers than the fake's defaults set them here before calling show().
    test::FakeCapturePermissions permissions;
    // Raised by the restart callback handed to the controller below; the test process itself keeps
    // running. The completions count is raised by the callback that show() passes.
    int restarts = 0;
    int completions = 0;
    OnboardingWindowController controller {eventStore, audio, preferences, permissions,
                                           [this] { ++restarts; }};

    // The fixture's vdir collections, as the user would add them.
    void addCalendars()
    {
        // A copy inside the rig's own home, so the calendar source never points at the shared
        // fixture folder.
        const QString folder = home.root() + QStringLiteral("/vdir");
        test::copyFixture(QStringLiteral("vdir"), folder);
        QVERIFY(eventStore.database().addSource(CalendarSource::Kind::folder, folder).ok());
    }

    // Every call hands over a new completion callback, but all of them raise the same counter, so
    // the count tells how often onboarding finished however many times show() was called.
    OnboardingView *show(OnboardingStep step)
    {
        controller.show(step, [this] { ++completions; });
        return controller.view();
    }

    // What the next launch reads.
    bool stored(const QString &key) const
    {
        // A second UserDefaults on the same path: a value that `defaults` holds in memory but has
        // not written yet counts as missing here.
        return UserDefaults(defaults.filePath()).boolValue(key);
    }
};

// The view as it stood at one stateChanged signal. The values are copied because the view has
// moved on by the time a test looks at them.
struct Shown
{
    OnboardingStep step;
    bool requestingAccess;
    bool primaryEnabled;
    QString primary;
};

// Compares with the widget's own palette, so the check holds under any theme. rgb() leaves alpha
// out of the comparison.
bool isAccent(const QColor &colour, const QWidget *widget)
{
    return colour.rgb() == widget->palette().color(QPalette::Highlight).rgb();
}

// The dot's centre is in widget coordinates while the grabbed image is in device pixels. At a
// ratio of 2, a centre of (10, 5) is read at pixel (20, 10).
QColor dotPixel(StepDots *dots, OnboardingStep step)
{
    const QImage image = dots->grab().toImage();
    const QPointF centre = dots->dotCentre(step) * image.devicePixelRatio();
    return image.pixelColor(centre.toPoint());
}

// Where a user's key press goes: the focused control, else the window.
QWidget *keyTarget(QWidget *window)
{
    // The focus widget may be null or belong to another window, and in both cases the key goes to
    // the window itself.
    QWidget *focus = QApplication::focusWidget();
    return focus && window->isAncestorOf(focus) ? focus : window;
}

} // namespace

// Each test builds its own Rig, so stored flags, counters and the controller's once-only state
// start afresh. The pages run welcome, calendars, recording, customize, fyi; the primary button
// moves forward or finishes, and the back button returns one page.
class TestOnboardingWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Opened at the recording page, onboarding ends there: the primary button reads Done and
    // finishes, where a first run reads Continue and goes on to customize. What the button does
    // depends on the step the window was opened at, not only on the page shown.
    void openedAtRecordingFinishesWithDone()
    {
        Rig rig;
        OnboardingView *view = rig.show(OnboardingStep::recording);
        // QPointer turns null when the window is deleted, which is how the end of this test can
        // tell a hidden window from a destroyed one.
        QPointer<OnboardingWindow> window = rig.controller.window();
        QVERIFY(window && view);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QCOMPARE(window->windowTitle(), QStringLiteral("New in Quenrow v0.2"));
        QCOMPARE(window->size(), QSize(600, 560));
        // Equal minimum and maximum sizes are what keep the user from resizing the window.
        QCOMPARE(window->minimumSize(), window->maximumSize());
        QVERIFY(window->windowFlags() & Qt::WindowCloseButtonHint);
        QVERIFY(!(window->windowFlags() & Qt::WindowMinimizeButtonHint));
        QVERIFY(!(window->windowFlags() & Qt::WindowMaximizeButtonHint));

        QCOMPARE(view->pages()->currentWidget(), view->recordingPage());
        QVERIFY(isAccent(dotPixel(view->stepDots(), OnboardingStep::recording), view));
        for (const OnboardingStep other : {OnboardingStep::welcome, OnboardingStep::fyi})
            QVERIFY(!isAccent(dotPixel(view->stepDots(), other), view));
        QVERIFY(view->backButton()->isVisible());
        QCOMPARE(view->primaryButton()->text(), QStringLiteral("Done"));

        // Back and forward again: the recording page still finishes.
        view->backButton()->click();
        QCOMPARE(view->step(), OnboardingStep::calendars);
        QCOMPARE(view->primaryButton()->text(), QStringLiteral("Continue"));
        view->primaryButton()->click();
        QCOMPARE(view->step(), OnboardingStep::recording);
        QCOMPARE(view->primaryButton()->text(), QStringLiteral("Done"));

        view->primaryButton()->click();
        // Checked without waiting: the callback has run and both flags are on disk by the time
        // click() returns.
        QCOMPARE(rig.completions, 1);
        QVERIFY(rig.stored(didCompleteOnboarding));
        QVERIFY(rig.stored(didAskRecordingPermissions));
        // The window is hidden and released by the controller at once, yet still exists, since the
        // click being handled came from a button inside it. Deletion follows from the event loop,
        // so the check below has to wait.
        QVERIFY(window && !window->isVisible());
        QVERIFY(!rig.controller.window());
        QTRY_VERIFY(!window);

        // Onboarding runs once per launch.
        rig.show(OnboardingStep::welcome);
        // After finishing, show() builds no window and does not run its callback, so the count
        // stays at 1.
        QVERIFY(!rig.controller.window());
        QCOMPARE(rig.completions, 1);
    }

    void closingTheWindowLeavesOnboardingForTheNextLaunch_data()
    {
        QTest::addColumn<OnboardingStep>("initialStep");
        QTest::newRow("first run") << OnboardingStep::welcome;
        QTest::newRow("recording page only") << OnboardingStep::recording;
    }

    // Closing is not finishing: the callback does not run and the completed flag stays unset,
    // whichever page the window was opened at.
    void closingTheWindowLeavesOnboardingForTheNextLaunch()
    {
        QFETCH(OnboardingStep, initialStep);
        Rig rig;
        rig.show(initialStep);
        OnboardingWindow *window = rig.controller.window();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QVERIFY(window->close());
        QVERIFY(!window->isVisible());

        // Kept, hidden: a later show neither rebuilds nor brings it back.
        rig.show(OnboardingStep::welcome);
        QCOMPARE(rig.controller.window(), window);
        QVERIFY(!window->isVisible());
        QCOMPARE(rig.completions, 0);
        QVERIFY(!rig.stored(didCompleteOnboarding));
    }

    void welcomeAsksForCalendarAccess_data()
    {
        QTest::addColumn<bool>("withCalendars");
        QTest::newRow("no calendar source") << false;
        QTest::newRow("vdir folder configured") << true;
    }

    // The request succeeds only if the database has a calendar source. With one, the view moves on
    // to the calendars page; without one it stays on welcome and offers the same button again.
    void welcomeAsksForCalendarAccess()
    {
        QFETCH(bool, withCalendars);
        Rig rig;
        if (withCalendars)
            rig.addCalendars();
        OnboardingView *view = rig.show(OnboardingStep::welcome);
        QCOMPARE(rig.controller.window()->windowTitle(), QStringLiteral("Welcome to Quenrow"));
        // isVisibleTo(view) asks whether the button itself is hidden. Plain isVisible() would also
        // be false for a window not yet on screen, and the check would then prove nothing.
        QVERIFY(!view->backButton()->isVisibleTo(view));
        QCOMPARE(view->primaryButton()->text(), QStringLiteral("Grant Calendar Access"));
        QVERIFY(view->primaryButton()->minimumWidth() >= 180);

        QList<Shown> shown;
        // Connected after show(), so the list holds only the changes that the click below sets
        // off.
        connect(view, &OnboardingView::stateChanged, view, [&] {
            shown << Shown {view->step(), view->requestingAccess(),
                            view->primaryButton()->isEnabled(), view->primaryButton()->text()};
        });
        view->primaryButton()->click();
        // The emptiness test must come first, because last() may not be called on an empty list.
        // The wait ends at the first recorded state in which the request is over.
        QTRY_VERIFY(!shown.isEmpty() && !shown.last().requestingAccess);
        // Disabled while the request ran.
        QVERIFY(shown.first().requestingAccess);
        QVERIFY(!shown.first().primaryEnabled);

        // With a calendar folder this is {calendars, false, true, "Continue"}, while the first
        // entry had requestingAccess true and the button disabled.
        const Shown last = shown.last();
        QVERIFY(last.primaryEnabled);
        QCOMPARE(view->accessGranted(), withCalendars);
        if (withCalendars) {
            QCOMPARE(last.step, OnboardingStep::calendars);
            QCOMPARE(last.primary, QStringLiteral("Continue"));
        } else {
            QCOMPARE(last.step, OnboardingStep::welcome);
            QCOMPARE(last.primary, QStringLiteral("Grant Calendar Access"));
        }
        QCOMPARE(rig.completions, 0);
    }

    void firstRunWalksTheFivePagesInOrder()
    {
        Rig rig;
        rig.addCalendars();
        OnboardingView *view = rig.show(OnboardingStep::welcome);
        view->primaryButton()->click();
        // Access is answered asynchronously, so this step needs a wait; the later ones change
        // within the click.
        QTRY_COMPARE(view->step(), OnboardingStep::calendars);

        struct Page
        {
            OnboardingStep step;
            const char *primary;
        };
        // Each round checks the page and then clicks, so every entry also checks where the click
        // before it led. The last click, on Get Started, finishes onboarding, and the view is not
        // touched after it.
        for (const Page page : {Page {OnboardingStep::calendars, "Continue"},
                                Page {OnboardingStep::recording, "Continue"},
                                Page {OnboardingStep::customize, "Continue"},
                                Page {OnboardingStep::fyi, "Get Started"}}) {
            QCOMPARE(view->step(), page.step);
            QCOMPARE(view->stepDots()->current(), page.step);
            // The stack is indexed by the step's raw value, so pages have to be added to it in the
            // order of the enum.
            QCOMPARE(view->pages()->currentIndex(), OnboardingSteps::rawValue(page.step));
            QCOMPARE(view->primaryButton()->text(), QString::fromLatin1(page.primary));
            QVERIFY(view->backButton()->isVisibleTo(view));
            const bool onRecording = page.step == OnboardingStep::recording;
            view->primaryButton()->click();
            if (onRecording) {
                // Passing the recording page is remembered before anything else.
                QVERIFY(rig.stored(didAskRecordingPermissions));
                QVERIFY(!rig.stored(didCompleteOnboarding));
            }
        }
        QCOMPARE(rig.completions, 1);
        QVERIFY(rig.stored(didCompleteOnboarding));
        QVERIFY(!rig.controller.window());
    }

    // In the first row the fake would refuse a request, yet the result is granted with 0 requests:
    // an existing authorisation is used without asking. In the last row an earlier denial does not
    // stop the button from asking again.
    void microphoneRowAsksWhenPressed_data()
    {
        using Status = CapturePermissions::MicrophoneAuthorization;
        QTest::addColumn<Status>("status");
        QTest::addColumn<bool>("grants");
        QTest::addColumn<bool>("granted");
        QTest::addColumn<int>("requests");
        QTest::newRow("already authorised") << Status::authorized << false << true << 0;
        QTest::newRow("asked, granted") << Status::notDetermined << true << true << 1;
        QTest::newRow("asked, refused") << Status::denied << false << false << 1;
    }

    void microphoneRowAsksWhenPressed()
    {
        using Status = CapturePermissions::MicrophoneAuthorization;
        QFETCH(Status, status);
        QFETCH(bool, grants);
        QFETCH(bool, granted);
        QFETCH(int, requests);
        Rig rig;
        rig.permissions.microphoneStatus = status;
        rig.permissions.grantsMicrophoneRequest = grants;
        OnboardingView *view = rig.show(OnboardingStep::recording);
        QVERIFY(QTest::qWaitForWindowExposed(rig.controller.window()));
        PermissionRow *microphone = view->recordingPage()->microphoneRow();
        PermissionRow *systemAudio = view->recordingPage()->systemAudioRow();

        // No check before the press, whatever the server would say.
        QCOMPARE(microphone->button()->text(), QStringLiteral("Enable Microphone"));
        QVERIFY(microphone->button()->isEnabled());
        QVERIFY(!rig.stored(RecordingCoordinator::autoRecordConsentKey));
        // Capturing what the computer plays needs no permission here.
        QCOMPARE(systemAudio->button()->text(), QStringLiteral("Granted"));
        QVERIFY(!systemAudio->button()->isEnabled());

        microphone->button()->click();
        // The counts and texts below are final only once the request is over.
        QTRY_VERIFY(!view->requestingMic());
        QCOMPARE(rig.permissions.microphoneRequests, requests);
        QCOMPARE(view->micGranted(), granted);
        QCOMPARE(microphone->isGranted(), granted);
        QCOMPARE(microphone->button()->text(),
                 granted ? QStringLiteral("Granted") : QStringLiteral("Enable Microphone"));
        // A granted row locks its button and shows an icon; a refused one stays as it was, so the
        // user can try again.
        QCOMPARE(microphone->button()->isEnabled(), !granted);
        QCOMPARE(microphone->button()->icon().isNull(), !granted);
        // Pressing it is the consent automatic recording waits for, with no
        // recording graph built.
        QVERIFY(rig.stored(RecordingCoordinator::autoRecordConsentKey));
        // Neither permission holds up the page.
        QVERIFY(view->primaryButton()->isEnabled());
    }

    void systemAudioGrantThatNeedsARestartShowsTheBanner_data()
    {
        QTest::addColumn<bool>("grants");
        QTest::newRow("request granted") << true;
        QTest::newRow("request refused") << false;
    }

    // A grant that comes from a request takes effect only after a restart, so the row reads
    // Granted while the banner asks for one. A refusal leaves the row ready for another press and
    // shows no banner.
    void systemAudioGrantThatNeedsARestartShowsTheBanner()
    {
        QFETCH(bool, grants);
        Rig rig;
        rig.permissions.screenCaptureGranted = false;
        rig.permissions.grantsScreenCaptureRequest = grants;
        OnboardingView *view = rig.show(OnboardingStep::recording);
        QVERIFY(QTest::qWaitForWindowExposed(rig.controller.window()));
        RecordingPermissionsStep *page = view->recordingPage();
        QCOMPARE(page->systemAudioRow()->button()->text(), QStringLiteral("Enable System Audio"));
        QVERIFY(!page->restartBanner()->isVisible());

        page->systemAudioRow()->button()->click();
        // The request count is awaited first. After a refusal the state is needsAccess, which it
        // may have been before the click too, so waiting for the state alone could pass before
        // anything was asked.
        QTRY_COMPARE(rig.permissions.screenCaptureRequests, 1);
        QTRY_COMPARE(view->screenCaptureState(),
                     grants ? ScreenCaptureOnboardingState::grantedNeedsRestart
                            : ScreenCaptureOnboardingState::needsAccess);
        QCOMPARE(page->systemAudioRow()->button()->text(),
                 grants ? QStringLiteral("Granted") : QStringLiteral("Enable System Audio"));
        QCOMPARE(page->systemAudioRow()->button()->isEnabled(), !grants);
        QCOMPARE(page->restartBanner()->isVisible(), grants);
        if (!grants)
            return;
        page->restartButton()->click();
        // Restarting goes through the callback and does not count as finishing onboarding.
        QCOMPARE(rig.restarts, 1);
        QCOMPARE(rig.completions, 0);
    }

    void keysPressTheFooterButtons()
    {
        Rig rig;
        rig.addCalendars();
        OnboardingView *view = rig.show(OnboardingStep::welcome);
        OnboardingWindow *window = rig.controller.window();
        // Active, not merely exposed: QApplication::focusWidget(), which keyTarget() relies on,
        // follows the active window.
        QVERIFY(QTest::qWaitForWindowActive(window));

        // Nothing to go back to, and the window stays.
        QTest::keyClick(keyTarget(window), Qt::Key_Escape);
        QCOMPARE(view->step(), OnboardingStep::welcome);
        QVERIFY(window->isVisible());

        // The target is looked up anew for each press, since focus can move when the page changes.
        QTest::keyClick(keyTarget(window), Qt::Key_Return);
        QTRY_COMPARE(view->step(), OnboardingStep::calendars);
        QTest::keyClick(keyTarget(window), Qt::Key_Escape);
        QCOMPARE(view->step(), OnboardingStep::welcome);
        QVERIFY(window->isVisible());

        // Access already granted: Continue.
        QTest::keyClick(keyTarget(window), Qt::Key_Enter, Qt::KeypadModifier);
        // No wait this time: with access granted the button only moves on. Keypad Enter is a
        // different key from Return in Qt, so it is tried on its own.
        QCOMPARE(view->step(), OnboardingStep::calendars);
        QTest::keyClick(keyTarget(window), Qt::Key_Return);
        QCOMPARE(view->step(), OnboardingStep::recording);
        QTest::keyClick(keyTarget(window), Qt::Key_Return);
        QCOMPARE(view->step(), OnboardingStep::customize);
        // Leaving the recording page by key stores the flag just as a click does.
        QVERIFY(rig.stored(didAskRecordingPermissions));
        QVERIFY(window->isVisible());
    }
};

// The .moc file is included below because the Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(TestOnboardingWindow)
#include "tst_OnboardingWindow.moc"
