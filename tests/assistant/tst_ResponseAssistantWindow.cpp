/*
 * Drives the assistant window against fake screens, a fake panel and a hand-moved clock, so
 * placement, resizing, storing of the position and the carrying over of answers can be checked
 * without a real desktop. A rig wires the window to preferences kept in a temporary folder and to
 * a factory that records the panels it builds. Tests act through the window or the fake panel,
 * then read back the panel frame, the stored origin, the focus calls, the log or the state box.
 * The last tests use a state box alone. Time passes only when a test advances the clock, so
 * delayed storing has to be stepped through explicitly.
 */
#include "FakeResponseAssistantPanel.h"
#include "FakeScreenList.h"
#include "LogCapture.h"
#include "assistant/ResponseAssistantWindow.h"
#include "assistant/StateBox.h"
#include "base/ManualClock.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/notifications/NotificationHub.h"
#include "preferences/UserPreferences.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace quenrow;
using namespace quenrow::test;

using State = ResponseAssistantWindowState;

namespace {

const QUuid meetingA = QUuid::fromString(QStringLiteral("{0D6A4C1E-2B7F-4E8A-9C3D-5F1B2A3C4D01}"));
const QUuid meetingB = QUuid::fromString(QStringLiteral("{0D6A4C1E-2B7F-4E8A-9C3D-5F1B2A3C4D02}"));

// The last value is the number shown after the M in the generation badge: 1 here gives "M1
// Answer", 3 with the label Questions gives "M3 Questions".
const ResponseAssistantActionReference answer {QStringLiteral("answer"), QStringLiteral("Answer"),
                                               1};
const ResponseAssistantActionReference coach {QStringLiteral("coach"), QStringLiteral("Coach"), 2};
const ResponseAssistantActionReference questions {QStringLiteral("questions"),
                                                  QStringLiteral("Questions"), 3};

// The third member stays empty, as the placement tests depend on just the name, the full frame and
// the available area.
ScreenInfo screen(const QString &name, QRect frame, QRect available)
{
    return {name, frame, {}, available};
}

// The laptop screen of the placement rows: a 25-pixel bar at the top.
const ScreenInfo laptop =
    screen(QStringLiteral("eDP-1"), QRect(0, 0, 1440, 900), QRect(0, 25, 1440, 875));

// Gives a snapshot with only the text and the answer action set. The optional figures stay unset,
// so a test that needs timings, diagnostics or a file count adds them itself.
ResponseAssistantGenerationSnapshot finished(const QString &text)
{
    ResponseAssistantGenerationSnapshot snapshot;
    snapshot.responseContent = text;
    snapshot.action = answer;
    return snapshot;
}

} // namespace

// The window over fake screens, a fake panel and a manual clock.
struct Rig
{
    // Declared first, so it is destroyed last and the folder still exists while the defaults and
    // the preferences built on it are torn down.
    QTemporaryDir home;
    UserDefaults defaults {home.filePath(QStringLiteral("defaults.json"))};
    NotificationHub notifications;
    UserPreferences preferences {defaults, notifications};
    FakeScreenList screens {{laptop}, QPoint(10, 10)};
    ManualClock clock;
    FakeFocusHandoff focus;
    // Parent of the panels the factory makes. It is declared before the window and so outlives it:
    // a panel the window has let go of stays alive for a test to inspect until the rig ends.
    QObject panelOwner;
    // Holds the panels in order of creation, including dismissed ones, so its size tells whether a
    // second show built a new panel or reused the old one.
    QList<QPointer<FakeResponseAssistantPanel>> panels;
    // Members are built in order of declaration, so what the window is given by reference, and
    // what the factory captures through this, must stay above this line.
    ResponseAssistantWindow window {
        {preferences, screens, clock, focus,
         [this](std::shared_ptr<StateBox> box, ResponseAssistantSteering &,
                ResponseAssistantPanel::Actions actions, QSize size) {
             // The number passed last is the panel's handle, counted from 1 because the list has
             // not grown yet. The first panel gets 1, which is the 1 in the "take 1" and "return
             // 1" focus calls.
             auto *panel = new FakeResponseAssistantPanel(std::move(box), std::move(actions), size,
                                                          quintptr(panels.size() + 1));
             panel->setParent(&panelOwner);
             panels.append(panel);
             return panel;
         },
         nullptr}};

    FakeResponseAssistantPanel *panel() const
    {
        // The cast holds because the factory above makes nothing but fakes. With no panel up the
        // result is null.
        return static_cast<FakeResponseAssistantPanel *>(window.panel());
    }
    void show()
    {
        // Shows with a dismiss callback that does nothing and no retrigger, for tests that care
        // about neither.
        window.show([] {}, {});
    }
    std::pair<std::optional<double>, std::optional<double>> origin() const
    {
        // Both halves are optional, so a test can tell "nothing stored" from an origin at 0.
        return {preferences.responseAssistantPanelOriginX(),
                preferences.responseAssistantPanelOriginY()};
    }
};

class TestResponseAssistantWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this before placement() and then runs that once per row. The values streamed
    // into a row must follow the order and types of the columns, and QFETCH must ask for the same
    // names and types.
    void placement_data()
    {
        QTest::addColumn<QList<ScreenInfo>>("screenList");
        QTest::addColumn<QPoint>("pointer");
        QTest::addColumn<std::optional<double>>("storedX");
        QTest::addColumn<std::optional<double>>("storedY");
        QTest::addColumn<QPoint>("origin");
        QTest::addColumn<QString>("screenName");

        using O = std::optional<double>;
        const QList<ScreenInfo> one {laptop};
        // The panel is 480 wide, so centred it starts at (1440 - 480) / 2 = 480. Its top is 16
        // below the available area: 25 + 16 = 41.
        QTest::newRow("default: top centre of the available area")
            << one << QPoint(5, 5) << O() << O() << QPoint(480, 41) << "eDP-1";
        // Available right edge 1440, bottom 900: 100 × 100 left inside.
        QTest::newRow("stored, exactly 100 x 100 inside")
            << one << QPoint(5, 5) << O(1340) << O(800) << QPoint(1340, 800) << "eDP-1";
        // Half a pixel further right leaves 1440 - 1340.5 = 99.5 inside, under the 100 needed, so
        // the stored place is dropped for the default. Rounding before the check could let this
        // row through.
        QTest::newRow("stored, 99.5 wide inside")
            << one << QPoint(5, 5) << O(1340.5) << O(800) << QPoint(480, 41) << "eDP-1";
        QTest::newRow("stored, 99.5 high inside")
            << one << QPoint(5, 5) << O(1340) << O(800.5) << QPoint(480, 41) << "eDP-1";
        // The panel spans -155 to 125 and the area starts at 25, so exactly 100 of its height is
        // inside. The place is kept as stored, not pulled down under the bar.
        QTest::newRow("stored above the top bar, 100 high inside")
            << one << QPoint(5, 5) << O(0) << O(-155) << QPoint(0, -155) << "eDP-1";
        // Half an origin counts as none: X alone is not combined with a default Y.
        QTest::newRow("only X stored")
            << one << QPoint(5, 5) << O(100) << O() << QPoint(480, 41) << "eDP-1";
        QTest::newRow("only Y stored")
            << one << QPoint(5, 5) << O() << O(100) << QPoint(480, 41) << "eDP-1";
        // The second screen is centred on 1440 + 960 = 2400, and half the panel's width comes off
        // that, giving 2160. Its top lies at -100, so negative coordinates have to work too.
        QTest::newRow("pointer on the second screen")
            << FakeScreenList::twoScreens() << QPoint(2000, 300) << O() << O()
            << QPoint(1440 + 960 - 240, -100 + 16) << "HDMI-1";
        QTest::newRow("pointer on no screen: the first")
            << FakeScreenList::twoScreens() << QPoint(-50, -50) << O() << O() << QPoint(480, 41)
            << "eDP-1";
        // With an empty screen list the panel still appears, at the origin, and the log names the
        // screen as a question mark.
        QTest::newRow("no screen at all")
            << QList<ScreenInfo>() << QPoint() << O() << O() << QPoint(0, 0) << "?";
    }

    void placement()
    {
        QFETCH(QList<ScreenInfo>, screenList);
        QFETCH(QPoint, pointer);
        QFETCH(std::optional<double>, storedX);
        QFETCH(std::optional<double>, storedY);
        QFETCH(QPoint, origin);
        QFETCH(QString, screenName);

        Rig rig;
        rig.screens.setScreens(screenList);
        rig.screens.setPointer(pointer);
        // The stored origin must be in place before show(), which is when the window reads it. An
        // empty optional stands for a value never stored.
        rig.preferences.setResponseAssistantPanelOriginX(storedX);
        rig.preferences.setResponseAssistantPanelOriginY(storedY);
        LogCapture log;
        rig.show();
        QVERIFY(rig.panel());
        QVERIFY(rig.panel()->presented);
        QCOMPARE(rig.panel()->frame(), QRect(origin, QSize(480, 280)));
        // The whole list is compared, so a second line from this category would fail as well. The
        // casts are needed because %f reads a double from the variable arguments, while the
        // coordinates are ints.
        QCOMPARE(log.messages("ResponseAssistantWindow"),
                 QStringList {QString::asprintf("ResponseAssistantWindow panel created + ordered "
                                                "front: origin=(%f, %f) size=(480.000000, "
                                                "280.000000) screen=%s",
                                                double(origin.x()), double(origin.y()),
                                                qPrintable(screenName))});
        // Placing is not a move of the user's: nothing is stored.
        QCOMPARE(rig.origin(), std::pair(storedX, storedY));
    }

    void theFocusedWindowsScreenComesFirst()
    {
        Rig rig;
        rig.screens.setScreens(FakeScreenList::twoScreens());
        rig.screens.setPointer(QPoint(10, 10));
        rig.screens.setFocusedWindowScreen("HDMI-1");
        rig.show();
        // The pointer is on the laptop screen, yet the panel lands at 2160, -84, the default place
        // on HDMI-1: the focused window decides before the pointer does.
        QCOMPARE(rig.panel()->frame().topLeft(), QPoint(2160, -84));
    }

    // The frames grow from 280 to 340 high on opening and shrink back on closing, with the top
    // edge as the fixed one unless the visible area forces a move.
    void steeringFrame_data()
    {
        QTest::addColumn<bool>("open");
        QTest::addColumn<QRect>("frame");
        QTest::addColumn<QRect>("visible");
        QTest::addColumn<QRect>("target");

        const QRect area(0, 25, 1440, 875); // bottom edge 900
        QTest::newRow("opening keeps the top edge")
            << true << QRect(480, 41, 480, 280) << area << QRect(480, 41, 480, 340);
        // From a top of 880 the opened panel would reach 1220, so it moves up until its bottom
        // meets 900, which puts the top at 560.
        QTest::newRow("opening near the bottom is pushed up")
            << true << QRect(480, 880, 480, 280) << area << QRect(480, 900 - 340, 480, 340);
        QTest::newRow("closing keeps the top edge")
            << false << QRect(480, 560, 480, 340) << area << QRect(480, 560, 480, 280);
        // The right edge would be 1300 + 480 = 1780. Moving left to 1440 - 480 = 960 brings it
        // back to the area's edge.
        QTest::newRow("off the right edge is pulled in")
            << true << QRect(1300, 100, 480, 280) << area << QRect(960, 100, 480, 340);
        QTest::newRow("above the top is pulled down")
            << true << QRect(-20, 0, 480, 280) << area << QRect(0, 25, 480, 340);
        // Fitting the right and bottom edges alone would give x = 310 - 480 = -170 and y = 220 -
        // 340 = -120. The left and top limits are then applied last and win, so the start of the
        // panel stays reachable.
        QTest::newRow("wider and taller than the area: left and top win")
            << true << QRect(50, 50, 480, 280) << QRect(10, 20, 300, 200)
            << QRect(10, 20, 480, 340);
        // The visible area here is the panel's frame widened by 500 on each side: 4500 is 5000 -
        // 500 and 1480 is 480 + 1000. That leaves room to grow, so the panel stays where it is.
        QTest::newRow("on no screen: its own frame grown by 500")
            << true << QRect(5000, 5000, 480, 280) << QRect(4500, 4500, 1480, 1280)
            << QRect(5000, 5000, 480, 340);
    }

    void steeringFrame()
    {
        QFETCH(bool, open);
        QFETCH(QRect, frame);
        QFETCH(QRect, visible);
        QFETCH(QRect, target);

        QCOMPARE(ResponseAssistantWindow::frameForSteering(open, frame, visible), target);
    }

    // Opening takes the keyboard for the panel and closing gives it back, each once. The frames
    // match the rows of steeringFrame, here reached through the window.
    void steeringResizesAndBorrowsTheKeyboard()
    {
        Rig rig;
        rig.show();
        FakeResponseAssistantPanel *panel = rig.panel();
        panel->area = QRect(0, 25, 1440, 875);
        panel->setFrame(QRect(480, 880, 480, 280));

        rig.window.setSteeringOpen(true);
        QCOMPARE(panel->frame(), QRect(480, 560, 480, 340));
        QVERIFY(panel->acceptsFocus);
        QCOMPARE(rig.focus.calls, QStringList {"take 1"});
        // The same value again changes nothing.
        rig.window.setSteeringOpen(true);
        QCOMPARE(rig.focus.calls, QStringList {"take 1"});

        rig.window.setSteeringOpen(false);
        // Closing does not undo the push upwards: the top stays at 560 instead of returning to
        // 880.
        QCOMPARE(panel->frame(), QRect(480, 560, 480, 280));
        QVERIFY(!panel->acceptsFocus);
        QCOMPARE(rig.focus.calls, (QStringList {"take 1", "return 1"}));
        // A second is well past the 200 ms after which a drag is stored, so a resize mistaken for
        // a drag would show up as a stored origin.
        rig.clock.advance(std::chrono::seconds(1));
        QCOMPARE(rig.origin(), std::pair(std::optional<double>(), std::optional<double>()));

        // A panel on no screen keeps its top edge and place.
        panel->area.reset();
        panel->setFrame(QRect(5000, 5000, 480, 280));
        rig.window.setSteeringOpen(true);
        QCOMPARE(panel->frame(), QRect(5000, 5000, 480, 340));
    }

    // With no panel there is nothing to resize or focus, so only the flag changes. Hiding clears
    // it, so steering does not carry over to the next showing.
    void steeringWhileHiddenOnlyRecordsTheFlag()
    {
        Rig rig;
        rig.window.setSteeringOpen(true);
        QVERIFY(rig.window.steering().isOpen());
        QVERIFY(rig.focus.calls.isEmpty());
        rig.show();
        rig.window.hide();
        QVERIFY(!rig.window.steering().isOpen());
    }

    void aDragIsStoredOnceWhenItEnds()
    {
        Rig rig;
        rig.show();
        FakeResponseAssistantPanel *panel = rig.panel();
        int writes = 0;
        // X and Y are stored together, so counting the changes of one of them counts the stores.
        connect(&rig.preferences, &UserPreferences::responseAssistantPanelOriginYChanged,
                [&] { ++writes; });
        panel->drag(QPoint(300, 200));
        rig.clock.advance(std::chrono::milliseconds(150));
        // The second drag restarts the 200 ms wait. Without that the first drag would be stored 50
        // ms from here, and the count of 0 after another 199 ms would fail.
        panel->drag(QPoint(310, 210));
        rig.clock.advance(std::chrono::milliseconds(199));
        QCOMPARE(writes, 0);
        rig.clock.advance(std::chrono::milliseconds(1));
        QCOMPARE(writes, 1);
        QCOMPARE(rig.origin(), std::pair(std::optional<double>(310), std::optional<double>(210)));

        // The button coming up ends a move at once.
        panel->drag(QPoint(20, 30));
        Q_EMIT panel->dragEnded();
        QCOMPARE(writes, 2);
        QCOMPARE(rig.origin(), std::pair(std::optional<double>(20), std::optional<double>(30)));
        // The store made on release also ends the wait begun by the drag. Otherwise a late second
        // store could follow.
        rig.clock.advance(std::chrono::seconds(1));
        QCOMPARE(writes, 2);
    }

    void resetMovesAShownPanelOnly()
    {
        Rig rig;
        // As the app wires it.
        connect(&rig.notifications, &NotificationHub::responseAssistantWindowResetPosition,
                &rig.window, &ResponseAssistantWindow::resetPanelPosition);
        const auto reset = [&] {
            rig.notifications.post(NotificationHub::Name::responseAssistantWindowResetPosition);
        };
        // No panel is up yet, so the reset stores no origin and a later show is free to use the
        // preferences.
        reset();
        QCOMPARE(rig.origin(), std::pair(std::optional<double>(), std::optional<double>()));

        rig.preferences.setResponseAssistantPanelOriginX(100.0);
        rig.preferences.setResponseAssistantPanelOriginY(300.0);
        rig.show();
        QCOMPARE(rig.panel()->frame().topLeft(), QPoint(100, 300));
        // The stored origin is cleared before the reset is posted, so that the panel falls back to
        // the default place instead of to 100, 300.
        rig.preferences.setResponseAssistantPanelOriginX(std::nullopt);
        rig.preferences.setResponseAssistantPanelOriginY(std::nullopt);
        reset();
        QCOMPARE(rig.panel()->frame().topLeft(), QPoint(480, 41));
        // Unlike placing on show, a reset stores the place it chose, and does so at once: the
        // clock has not moved.
        QCOMPARE(rig.origin(), std::pair(std::optional<double>(480), std::optional<double>(41)));
    }

    void showingTwiceReusesThePanel()
    {
        Rig rig;
        LogCapture log;
        int retried = 0;
        int dismissedFirst = 0;
        int dismissedSecond = 0;
        // Only this first call brings a retrigger. The second brings an empty one, which must not
        // replace it, while its dismiss callback does.
        rig.window.show([&] { ++dismissedFirst; }, [&] { ++retried; });
        rig.window.show([&] { ++dismissedSecond; }, {});
        QCOMPARE(rig.panels.size(), 1);
        QCOMPARE(log.messages("ResponseAssistantWindow").size(), 2);
        QCOMPARE(log.messages("ResponseAssistantWindow").constLast(),
                 "ResponseAssistantWindow.show: panel already up, reusing");
        // The factory ran once, so these actions date from the first show. They reach the second
        // callback because the current one is looked up when the action is called.
        rig.panel()->actions.dismiss();
        QCOMPARE(dismissedFirst, 0);
        QCOMPARE(dismissedSecond, 1);
        // Without a retrigger the earlier one stays for Retry, across showings too.
        rig.window.hide();
        rig.window.show([] {}, {});
        rig.panel()->actions.retry();
        QCOMPARE(retried, 1);
    }

    void aShowDuringTheFadeBuildsASecondPanel()
    {
        Rig rig;
        rig.show();
        QPointer<FakeResponseAssistantPanel> first = rig.panel();
        const std::weak_ptr<StateBox> firstBox = first->box;
        // The fake shares ownership of its box. Dropping that share leaves the window's as the one
        // under test, so the weak pointer expires only if hide() lets go of it.
        first->box.reset();
        rig.window.hide();
        QVERIFY(first->dismissed);
        QVERIFY(!rig.window.isVisible());
        QVERIFY(!rig.window.stateBox());
        QVERIFY(firstBox.expired());
        rig.show();
        QCOMPARE(rig.panels.size(), 2);
        // The dismissed panel still exists, owned by the rig, but it is not brought back: the new
        // showing gets its own panel and box.
        QVERIFY(rig.panel() != first);
        QVERIFY(!rig.panel()->dismissed);
    }

    void hidingWhileStreamingComesBackIdle()
    {
        Rig rig;
        rig.window.beginGeneration(meetingA, answer, QUuid::createUuid());
        rig.show();
        rig.window.setState(State::streaming("Half an ans"));
        rig.window.hide();
        // A half-streamed answer is not kept. The state falls back to idle on hiding, and the next
        // box starts from that.
        QCOMPARE(rig.window.latestState(), State::idle());
        rig.show();
        QCOMPARE(rig.window.stateBox()->state(), State::idle());
    }

    // A finished answer outlives its box: hiding drops the box, and the next show fills a new one
    // from what the window kept, including the figures and the secondary answer.
    void aFinishedAnswerComesBackWithItsChips()
    {
        Rig rig;
        const QUuid generation = QUuid::createUuid();
        rig.window.beginGeneration(meetingA, answer, generation);
        rig.show();
        ResponseAssistantGenerationSnapshot snapshot = finished("Say yes.");
        snapshot.ttfbMillis = 640;
        ResponseDiagnostics diagnostics;
        diagnostics.totalMs = 2100;
        snapshot.diagnostics = diagnostics;
        snapshot.effortTier = ResponseEffort::balanced;
        snapshot.contextFileCount = 3;
        QVERIFY(rig.window.completeGeneration(snapshot, meetingA));
        // The entry takes the id of the generation on screen.
        QCOMPARE(rig.window.generationTimeline().entries().constLast().id, generation);
        // This is accepted because the panel is up and the id is that of the latest generation.
        // lateSecondaryAnswersAreDropped() shows what happens when either is not so.
        rig.window.completeDoubleClick("- and ask why", generation, meetingA);
        rig.window.stateBox()->setShowDiagnostics(true);
        rig.window.hide();

        rig.show();
        const auto box = rig.window.stateBox();
        QCOMPARE(box->state(), State::done("Say yes."));
        QCOMPARE(box->lastTTFBMillis(), 640);
        QCOMPARE(box->lastDiagnostics(), diagnostics);
        QCOMPARE(box->lastEffortTier(), ResponseEffort::balanced);
        QCOMPARE(box->lastContextFileCount(), 3);
        QCOMPARE(box->doubleClickContent(), "- and ask why");
        QCOMPARE(box->latestGenerationID(), generation);
        // The open diagnostics view belongs to one showing and is not restored, unlike the
        // diagnostics themselves.
        QVERIFY(!box->showDiagnostics());
    }

    void lateSecondaryAnswersAreDropped()
    {
        Rig rig;
        const QUuid first = QUuid::createUuid();
        rig.window.beginGeneration(meetingA, answer, first);
        QVERIFY(rig.window.completeGeneration(finished("One"), meetingA));
        // Hidden: nothing is stored.
        rig.window.completeDoubleClick("More", first, meetingA);
        QVERIFY(!rig.window.generationTimeline().entries().constLast().doubleClickContent);

        rig.show();
        // The new generation makes the first id stale, so the panel being up no longer helps. The
        // timeline still has just the entry "One", since an unfinished generation adds none, so
        // the last entry is the one the late answer names.
        rig.window.beginGeneration(meetingA, answer, QUuid::createUuid());
        rig.window.completeDoubleClick("More", first, meetingA);
        QVERIFY(!rig.window.generationTimeline().entries().constLast().doubleClickContent);
        QVERIFY(!rig.window.stateBox()->doubleClickContent());
    }

    void pagingWhileHiddenDoesNothing()
    {
        Rig rig;
        // Generations begin and complete while hidden too, which leaves two entries to page
        // through.
        for (const char *text : {"One", "Two"}) {
            rig.window.beginGeneration(meetingA, answer, QUuid::createUuid());
            QVERIFY(rig.window.completeGeneration(finished(text), meetingA));
        }
        rig.window.showPreviousGeneration();
        // No selected index means that the latest is followed. Paging back while hidden must leave
        // it so, or the panel would open on an old answer.
        QCOMPARE(rig.window.generationTimeline().selectedIndex(), std::nullopt);
        rig.show();
        rig.window.showPreviousGeneration();
        QCOMPARE(rig.window.stateBox()->displayedState(), State::done("One"));
        rig.window.showNextGeneration();
        QCOMPARE(rig.window.stateBox()->displayedState(), State::done("Two"));
    }

    void beginMeetingSwitchesOnlyOnce()
    {
        Rig rig;
        rig.show();
        QVERIFY(rig.window.beginMeeting(meetingA));
        // Opened after the first switch, because switching closes steering. It then tells a real
        // switch from a repeated call, which returns false and leaves it open.
        rig.window.setSteeringOpen(true);
        QVERIFY(!rig.window.beginMeeting(meetingA));
        QVERIFY(rig.window.steering().isOpen());
        QVERIFY(rig.window.beginMeeting(meetingB));
        QVERIFY(!rig.window.steering().isOpen());
        QCOMPARE(rig.window.steering().meetingID(), meetingB);
        QCOMPARE(rig.window.stateBox()->state(), State::idle());
    }

    void freshBox()
    {
        StateBox box;
        QCOMPARE(box.displayedState(), State::idle());
        QCOMPARE(box.generationBadge(), "Steer this meeting");
        QVERIFY(!box.displayedTTFBMillis());
        QVERIFY(!box.displayedDiagnostics());
        QVERIFY(!box.displayedEffortTier());
        QVERIFY(!box.displayedContextFileCount());
        QVERIFY(!box.displayedDoubleClickContent());
        // A box has an id before any generation begins, so the view's scroll position has a key
        // from the start.
        QVERIFY(!box.latestGenerationID().isNull());
        QCOMPARE(box.displayedScrollPositionKey(), box.latestGenerationID());
    }

    void boxAfterBeginGeneration()
    {
        Rig rig;
        rig.show();
        const auto box = rig.window.stateBox();
        // Stale values are set first so that the checks below can see them cleared. The spy comes
        // after these calls, as each of them would add to its count.
        box->setLastTTFBMillis(300);
        box->setShowDiagnostics(true);
        box->setLastContextFileCount(2);
        const QUuid generation = QUuid::createUuid();
        const QSignalSpy changes(box.get(), &StateBox::changed);
        rig.window.beginGeneration(meetingA, questions, generation);
        // Many values changed, and the view lays out once for them.
        QCOMPARE(changes.size(), 1);
        QCOMPARE(box->generationBadge(), "M3 Questions \u00b7 Latest");
        QCOMPARE(box->state(), State::preparing());
        QCOMPARE(box->displayedScrollPositionKey(), generation);
        QVERIFY(!box->lastTTFBMillis());
        QVERIFY(!box->lastDiagnostics());
        QVERIFY(!box->lastEffortTier());
        QVERIFY(!box->lastContextFileCount());
        QVERIFY(!box->showDiagnostics());
    }

    // Only the end of the outermost batch signals, and only if a value changed within it. The
    // signal of each single value is not held back.
    void batchesSignalOnceWhenTheLastEnds()
    {
        StateBox box;
        const QSignalSpy changes(&box, &StateBox::changed);
        const QSignalSpy ttfb(&box, &StateBox::lastTTFBMillisChanged);
        {
            const StateBox::Batch outer(&box);
            {
                const StateBox::Batch inner(&box);
                box.setLastTTFBMillis(120);
                box.setState(State::streaming("Hel"));
            }
            box.setLastContextFileCount(4);
            QCOMPARE(ttfb.size(), 1); // each value still tells of itself at once
            QCOMPARE(changes.size(), 0);
        }
        QCOMPARE(changes.size(), 1);

        {
            // Setting 120 again changes nothing, so this batch ends without a signal. A batch
            // alone is no reason to lay out.
            const StateBox::Batch unchanged(&box);
            box.setLastTTFBMillis(120);
        }
        QCOMPARE(changes.size(), 1);
        // Outside a batch each change signals by itself, which takes the count from 1 to 3.
        box.setLastTTFBMillis(130);
        box.setLastTTFBMillis(140);
        QCOMPARE(changes.size(), 3);
    }

    void aHistoryPageShowsItselfWithFallbacks()
    {
        StateBox box;
        box.setState(State::streaming("New"));
        ResponseDiagnostics latest;
        latest.totalMs = 900;
        box.setLastDiagnostics(latest);
        box.setLastTTFBMillis(410);
        box.setDoubleClickContent("latest extra");

        ResponseAssistantGenerationSnapshot page = finished("Old answer");
        page.action = coach;
        page.recordingElapsedSeconds = 75;
        page.ttfbMillis = 700;
        box.setHistoricalSnapshot(page);
        // The badge shows when in the recording the page was made: 75 seconds is 1 minute and 15
        // seconds, hence 1:15. The latest generation shows "Latest" instead.
        QCOMPARE(box.generationBadge(), "M2 Coach \u00b7 1:15");
        QCOMPARE(box.displayedState(), State::done("Old answer"));
        QCOMPARE(box.displayedTTFBMillis(), 700);
        // The page has no diagnostics of its own, so the latest ones stand in. Its own 700 wins
        // over the latest 410 in the check above.
        QCOMPARE(box.displayedDiagnostics(), latest);
        // The secondary answer has no such fallback, as the latest one would appear to belong to
        // the old answer.
        QVERIFY(!box.displayedDoubleClickContent());
        QCOMPARE(box.displayedScrollPositionKey(), page.id);

        // Streaming goes on underneath while a page is shown: the live state moves, the displayed
        // one stays.
        box.setState(State::streaming("Newer"));
        QCOMPARE(box.state(), State::streaming("Newer"));
        QCOMPARE(box.displayedState(), State::done("Old answer"));

        // Leaving the page reveals the live values as they are now, "Newer" and not the "New" from
        // when the page was opened.
        box.setHistoricalSnapshot(std::nullopt);
        QCOMPARE(box.displayedState(), State::streaming("Newer"));
        QCOMPARE(box.displayedDoubleClickContent(), "latest extra");
        QCOMPARE(box.generationBadge(), "M1 Answer \u00b7 Latest");
    }
};

// Runs the tests on a core application without a GUI one, which suffices because the panel and the
// screens are fakes. The moc output is included below because the Q_OBJECT class is defined in a
// source file.
QTEST_GUILESS_MAIN(TestResponseAssistantWindow)
#include "tst_ResponseAssistantWindow.moc"
