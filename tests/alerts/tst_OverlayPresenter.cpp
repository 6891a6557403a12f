/*
 * Tests OverlayPresenter, which puts an alert window on each screen, runs the alert sound and
 * closes both on dismiss, join, snooze, auto-dismiss or a screen change. Fixture connects a real
 * presenter to fake screens, windows, sound, browser and clock. A test presents an event, then
 * acts through the callbacks the presenter handed to a window, and checks the windows still alive,
 * the sound's state and the pending timers. Closing is in two steps: isPresenting() turns false at
 * once, while the windows live on until finishFades() ends their fade.
 */
#include "FakeScreenList.h"
#include "alerts/OverlayPresenter.h"
#include "base/ManualClock.h"

#include <QTest>

using namespace quenrow;
using namespace std::chrono_literals;

namespace {

// Counts calls as well as keeping the state, so a test can tell a sound left running from one
// stopped and started again. stop() counts even when nothing is sounding.
struct FakeSound : AlertSoundPlayer
{
    int starts = 0;
    int stops = 0;
    bool alerting = false;
    void startAlerting() override
    {
        ++starts;
        alerting = true;
    }
    void stop() override
    {
        ++stops;
        alerting = false;
    }
};

// Creates windows that only record what was asked of them. The caller owns them through the
// returned unique_ptr; live holds plain pointers, which each window removes in its destructor. The
// factory must therefore outlive its windows.
class FakeWindows : public AlertWindowFactory
{
public:
    struct Window : AlertWindow
    {
        FakeWindows *owner = nullptr;
        int serial = 0; // pointers of closed windows may come back for new ones
        ScreenInfo screen;
        AlertEvent event;
        AlertStyle style = AlertStyle::midnight;
        AlertWindowActions actions;
        bool shown = false;
        bool key = false;
        bool orderedOut = false;
        std::optional<std::chrono::milliseconds> fade;
        std::function<void()> fadeDone;

        ~Window() override { owner->live.removeOne(this); }
        void show(bool makeKey) override
        {
            shown = true;
            key = makeKey;
        }
        // Nothing ends by itself: the callback is kept until finishFades() runs it, which lets a
        // test look at the state in the middle of a fade.
        void fadeOut(std::chrono::milliseconds duration, std::function<void()> done) override
        {
            fade = duration;
            fadeDone = std::move(done);
        }
        void orderOut() override { orderedOut = true; }
    };

    std::unique_ptr<AlertWindow> createWindow(const ScreenInfo &screen, const AlertEvent &event,
                                              AlertStyle style, AlertWindowActions actions) override
    {
        auto window = std::make_unique<Window>();
        window->owner = this;
        window->serial = created;
        window->screen = screen;
        window->event = event;
        window->style = style;
        window->actions = std::move(actions);
        live.append(window.get());
        ++created;
        return window;
    }

    // Ends every running fade, as the windows' animations would.
    void finishFades()
    {
        // Loops over a copy, because a window destroyed by done() removes itself from live.
        for (Window *window : QList(live)) {
            // done is a local copy, so the callable stays valid even if the window holding the
            // original is destroyed while it runs. Clearing the original first keeps a fade from
            // being ended twice.
            if (auto done = window->fadeDone) {
                window->fadeDone = nullptr;
                done(); // may destroy the window
            }
        }
    }

    QList<Window *> live;
    int created = 0;
};

// A half-hour meeting (1800 s) with a join link. Equal arguments give equal events, which matters
// because the presenter treats an equal event as the same alert.
AlertEvent meetingAt(const QDateTime &start, const QString &title = QStringLiteral("Standup"))
{
    AlertEvent event;
    event.title = title;
    event.startDate = start;
    event.endDate = start.addSecs(1800);
    event.joinURL = QUrl(QStringLiteral("https://zoom.us/j/42"));
    return event;
}

// A presenter over two fake screens with everything it talks to in reach.
struct Fixture
{
    ManualClock clock;
    test::FakeScreenList screens {test::FakeScreenList::twoScreens(), QPoint(100, 100)};
    FakeWindows windows;
    FakeSound sound;
    OverlayPresenter::Settings settings;
    bool reduceMotion = false;
    QList<QUrl> opened;
    bool browserStarts = true;
    // Held by pointer so that a test can destroy the presenter while the rest of the fixture lives
    // on.
    std::unique_ptr<OverlayPresenter> presenter = std::make_unique<OverlayPresenter>(
        OverlayPresenter::Services {screens, windows, sound, [this] { return settings; },
                                    [this](const QUrl &url) {
                                        // The attempt is recorded even if browserStarts makes it
                                        // fail.
                                        opened << url;
                                        return browserStarts;
                                    },
                                    [this] { return reduceMotion; }, clock});

    AlertEvent inMinutes(int minutes, const QString &title = QStringLiteral("Standup"))
    {
        return meetingAt(clock.now().addSecs(minutes * 60), title);
    }
    // Windows are in order of creation, fading ones included. An index out of range gives a null
    // pointer.
    FakeWindows::Window *window(int i) const { return windows.live.value(i); }
};

} // namespace

class TestOverlayPresenter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void oneWindowPerScreenOnItsFullFrame()
    {
        Fixture f;
        f.settings.alertStyle = AlertStyle::glass;
        const AlertEvent alert = f.inMinutes(2);
        f.presenter->present(alert);

        QVERIFY(f.presenter->isPresenting());
        QCOMPARE(f.windows.live.size(), 2);
        // Windows are created in screen order, so window i belongs to screen i. The sound below
        // starts once for the alert, not once per window.
        for (int i = 0; i < 2; ++i) {
            QCOMPARE(f.window(i)->screen.frame, test::FakeScreenList::twoScreens()[i].frame);
            QVERIFY(f.window(i)->shown);
            QCOMPARE(f.window(i)->event, alert);
            QCOMPARE(f.window(i)->style, AlertStyle::glass);
        }
        QCOMPARE(f.sound.starts, 1);
        QCOMPARE(f.presenter->lastEvent(), std::optional(alert));
    }

    // The second screen spans x from 1440 up to but not including 3360. Its corner at (1440, -100)
    // thus counts as inside, while x = 3360 is already off it. A pointer on no screen falls back
    // to the first.
    void keyWindowIsOnThePointersScreen_data()
    {
        QTest::addColumn<QPoint>("pointer");
        QTest::addColumn<int>("keyScreen");

        QTest::newRow("on the first") << QPoint(10, 10) << 0;
        QTest::newRow("on the second") << QPoint(2000, 500) << 1;
        QTest::newRow("second screen's top left corner") << QPoint(1440, -100) << 1;
        QTest::newRow("just past the second's right edge") << QPoint(3360, 0) << 0;
        QTest::newRow("outside every screen") << QPoint(-50, 2000) << 0;
    }

    void keyWindowIsOnThePointersScreen()
    {
        QFETCH(QPoint, pointer);
        QFETCH(int, keyScreen);

        Fixture f;
        f.screens.setPointer(pointer);
        f.presenter->present(f.inMinutes(2));
        QCOMPARE(f.window(keyScreen)->key, true);
        QCOMPARE(f.window(1 - keyScreen)->key, false);
    }

    // Presenting an equal event again must not restart the sound, rebuild the windows or set a
    // second timer.
    void sameAlertAgainChangesNothing()
    {
        Fixture f;
        f.settings.autoDismissAtStart = true;
        const AlertEvent alert = f.inMinutes(2);
        f.presenter->present(alert);
        f.clock.advance(10s);
        f.presenter->present(alert);

        QCOMPARE(f.sound.starts, 1);
        QCOMPARE(f.sound.stops, 0);
        QCOMPARE(f.windows.created, 2);
        QCOMPARE(f.clock.activeTimerCount(), 1); // the auto-dismiss still pending
        // 10 s + 110 s = 120 s, the start of the meeting two minutes away, so the original timer
        // still closes the alert on time.
        f.clock.advance(110s);
        QVERIFY(!f.presenter->isPresenting());
    }

    // Replacing skips the fade: the old windows are destroyed inside present(). The old sound is
    // stopped and started anew, hence one stop and two starts.
    void differentAlertReplacesTheWindowsAtOnce()
    {
        Fixture f;
        f.presenter->present(f.inMinutes(2));
        QList<int> first;
        for (const FakeWindows::Window *window : f.windows.live)
            first << window->serial;

        const AlertEvent second = f.inMinutes(3, QStringLiteral("Planning"));
        f.presenter->present(second);

        QCOMPARE(f.windows.live.size(), 2); // the first two are gone, without a fade
        for (FakeWindows::Window *window : f.windows.live) {
            QVERIFY(!first.contains(window->serial));
            QCOMPARE(window->event, second);
        }
        QCOMPARE(f.sound.stops, 1);
        QCOMPARE(f.sound.starts, 2);
        QVERIFY(f.sound.alerting);
    }

    // The sound stops and isPresenting() turns false as soon as dismiss() is called, without
    // waiting for the 180 ms fade.
    void dismissFadesOutAndStopsTheSound()
    {
        Fixture f;
        f.presenter->present(f.inMinutes(2));
        f.presenter->dismiss();

        QVERIFY(!f.presenter->isPresenting());
        QVERIFY(!f.sound.alerting);
        QCOMPARE(f.windows.live.size(), 2); // still fading
        for (FakeWindows::Window *window : f.windows.live) {
            QCOMPARE(window->fade, std::optional(180ms));
            QVERIFY(!window->orderedOut);
        }

        // A new alert may come up while the old windows fade.
        f.presenter->present(f.inMinutes(5, QStringLiteral("Next")));
        // Two windows still fading plus two new ones. finishFades() then removes just the old
        // pair, since the new windows have no fade to end, and window(0) becomes the new alert's
        // first.
        QCOMPARE(f.windows.live.size(), 4);
        f.windows.finishFades();
        QCOMPARE(f.windows.live.size(), 2);
        QCOMPARE(f.window(0)->event.title, QStringLiteral("Next"));
    }

    // With reduced motion the windows are already gone when dismiss() returns, with no
    // finishFades() needed.
    void reducedMotionClosesWithoutAFade()
    {
        Fixture f;
        f.reduceMotion = true;
        f.presenter->present(f.inMinutes(2));
        f.presenter->dismiss();
        QVERIFY(f.windows.live.isEmpty());
        QCOMPARE(f.sound.stops, 1);
    }

    void snoozeBringsTheAlertBackAfterFiveMinutes()
    {
        Fixture f;
        const AlertEvent alert = f.inMinutes(2);
        f.presenter->present(alert);
        // Taken from the second window, as a snooze on one screen must close the alert on both.
        f.window(1)->actions.onSnooze(5);
        f.windows.finishFades();

        QVERIFY(!f.presenter->isPresenting());
        QVERIFY(!f.sound.alerting);
        // One millisecond short of 5 * 60 * 1000 = 300,000 ms, which pins down the exact moment of
        // return. The meeting starts at 120 s, so the alert comes back 180 s after the start,
        // still with its original dates.
        f.clock.advance(299'999ms);
        QVERIFY(!f.presenter->isPresenting());
        f.clock.advance(1ms);
        QVERIFY(f.presenter->isPresenting());
        QCOMPARE(f.windows.live.size(), 2);
        QCOMPARE(f.window(0)->event, alert); // its dates unchanged
        QCOMPARE(f.sound.starts, 2);
        QVERIFY(f.sound.alerting);
    }

    // A snoozed alert waits on a timer that dismiss() leaves alone but a new present() cancels.
    void snoozedAlertSurvivesADismissButNotANewAlert()
    {
        Fixture f;
        f.presenter->present(f.inMinutes(10));
        f.window(0)->actions.onSnooze(5);
        f.presenter->dismiss(); // the shortcut, with nothing showing
        // One stop from the snooze and one from the dismiss, which stops the sound even with no
        // alert showing.
        QCOMPARE(f.sound.stops, 2);
        f.clock.advance(5min);
        QVERIFY(f.presenter->isPresenting());

        f.window(0)->actions.onSnooze(5);
        f.presenter->present(f.inMinutes(20, QStringLiteral("Other")));
        f.presenter->dismiss();
        f.windows.finishFades();
        // Twice the snooze time: the first alert would have come back by now if the newer one had
        // not replaced it.
        f.clock.advance(10min);
        QVERIFY(!f.presenter->isPresenting());
    }

    // Auto-dismiss applies only to an alert that comes up before the meeting starts. One presented
    // at the start or 30 s after it would otherwise close at once, unseen.
    void autoDismissAtTheStart_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<int>("secondsToStart");
        QTest::addColumn<bool>("closesAtStart");

        QTest::newRow("on, before the start") << true << 60 << true;
        QTest::newRow("off") << false << 60 << false;
        QTest::newRow("on, at the start") << true << 0 << false;
        QTest::newRow("on, after the start") << true << -30 << false;
    }

    void autoDismissAtTheStart()
    {
        QFETCH(bool, enabled);
        QFETCH(int, secondsToStart);
        QFETCH(bool, closesAtStart);

        Fixture f;
        f.settings.autoDismissAtStart = enabled;
        f.presenter->present(meetingAt(f.clock.now().addSecs(secondsToStart)));
        f.clock.advance(std::chrono::seconds(std::max(secondsToStart, 0)) - 1ms);
        QVERIFY(f.presenter->isPresenting());
        f.clock.advance(1ms);
        QCOMPARE(f.presenter->isPresenting(), !closesAtStart);
        QCOMPARE(f.sound.alerting, !closesAtStart);
        // An alert that stayed up at the start must not be closed later either, and one that
        // closed must not return.
        f.clock.advance(1h);
        QCOMPARE(f.presenter->isPresenting(), !closesAtStart);
    }

    void screenChangeClosesTheAlertAndStopsTheSound()
    {
        Fixture f;
        f.presenter->present(f.inMinutes(2));
        QList<ScreenInfo> three = test::FakeScreenList::twoScreens();
        three.append(
            {QStringLiteral("DP-2"), QRect(3360, 0, 1280, 1024), {}, QRect(3360, 0, 1280, 1024)});
        f.screens.setScreens(three);
        // The change is checked after pending events have run, because the presenter need not
        // react inside setScreens().
        QCoreApplication::processEvents();
        QVERIFY(!f.presenter->isPresenting());
        QVERIFY(!f.sound.alerting);
    }

    void joinOpensTheLinkAndCloses()
    {
        Fixture f;
        AlertEvent alert = f.inMinutes(2);
        f.presenter->present(alert);
        QVERIFY(f.window(0)->actions.onJoin());
        QCOMPARE(f.opened, QList {QUrl(QStringLiteral("https://zoom.us/j/42"))});
        QVERIFY(!f.presenter->isPresenting());

        alert.joinURL.reset();
        f.presenter->present(alert);
        // The first alert's two windows are still fading and hold places 0 and 1, so the new
        // alert's first window is number 2.
        QVERIFY(f.window(2)->actions.onJoin());
        // Without a link, Join opens nothing, yet it reports success and closes the alert.
        QCOMPARE(f.opened.size(), 1);
        QVERIFY(!f.presenter->isPresenting());
    }

    // When the browser cannot be started, onJoin() returns false, and windows and sound stay as
    // they are so the user can try again or dismiss.
    void joinThatCannotOpenKeepsTheAlertUp()
    {
        Fixture f;
        f.browserStarts = false;
        f.presenter->present(f.inMinutes(2));
        QVERIFY(!f.window(1)->actions.onJoin());
        QCOMPARE(f.opened.size(), 1);
        QVERIFY(f.presenter->isPresenting());
        QVERIFY(f.sound.alerting);
        QVERIFY(!f.window(0)->fade && !f.window(0)->orderedOut);
    }

    // With no screen there is no window and isPresenting() is false, but the sound still warns the
    // user. dismiss() therefore must not return early when nothing is presenting, or this sound
    // could not be stopped.
    void withoutScreensTheSoundStillStarts()
    {
        Fixture f;
        f.screens.setScreens({});
        QCoreApplication::processEvents();
        f.presenter->present(f.inMinutes(2));
        QVERIFY(!f.presenter->isPresenting());
        QCOMPARE(f.windows.created, 0);
        QVERIFY(f.sound.alerting);
        f.presenter->dismiss();
        QVERIFY(!f.sound.alerting);
    }

    void aClosingAlertsWindowsNoLongerAct()
    {
        Fixture f;
        f.presenter->present(f.inMinutes(2));
        // A copy of the callbacks, so they can still be called after their window is gone.
        const AlertWindowActions first = f.window(0)->actions;
        // A double click on Join: the second click lands while the alert fades out.
        QVERIFY(first.onJoin());
        // Reports success again but opens nothing, so the link is not opened twice.
        QVERIFY(first.onJoin());
        QCOMPARE(f.opened.size(), 1);
        first.onSnooze(5);
        // No snooze timer was set. The zero also relies on auto-dismiss being off by default, here
        // and for the second alert below.
        QCOMPARE(f.clock.activeTimerCount(), 0);

        // Nor does a late key on it close the alert that came up next.
        f.presenter->present(f.inMinutes(3, QStringLiteral("Review")));
        first.onDismiss();
        first.onSnooze(5);
        QVERIFY(f.presenter->isPresenting());
        QVERIFY(f.sound.alerting);
        QCOMPARE(f.clock.activeTimerCount(), 0);
    }

    // Callbacks may outlive the presenter, so they have to notice that it is gone instead of using
    // it: dismiss and snooze do nothing, and join returns false without opening the link.
    void actionsDoNothingOnceThePresenterIsGone()
    {
        Fixture f;
        f.presenter->present(f.inMinutes(2));
        const AlertWindowActions actions = f.window(0)->actions;
        f.presenter.reset();
        actions.onDismiss();
        actions.onSnooze(5);
        QVERIFY(!actions.onJoin());
        QVERIFY(f.opened.isEmpty());
        QCOMPARE(f.clock.activeTimerCount(), 0);
    }
};

// QCoreApplication is enough because screens and windows are fakes; it also provides the event
// processing that the screen tests call for.
QTEST_GUILESS_MAIN(TestOverlayPresenter)
#include "tst_OverlayPresenter.moc"
