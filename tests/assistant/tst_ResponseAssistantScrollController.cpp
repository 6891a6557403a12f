/*
 * Drives the scroll controller against a fake surface and a hand-moved clock, so motion can be
 * checked to the millisecond. Activating a surface comes first; key-downs and key-ups then start
 * and stop motion, and moving the clock fires the frame timers that call scrollTo. Tests read the
 * exact offset asked for, the whole-pixel bar position, and the number of live timers, which must
 * fall to zero once motion ends. With a 400 px view a step is 100 px, and a held key scrolls 400
 * px a second.
 */
#include "assistant/ResponseAssistantScrollController.h"
#include "base/ManualClock.h"

#include <QTest>

#include <cmath>

using namespace quenrow;
using namespace std::chrono_literals;
using Direction = ResponseAssistantScrollDirection;

namespace {

// A top-down scroll view whose bar holds whole pixels, at 125 Hz.
class FakeSurface : public ResponseAssistantScrollSurface
{
public:
    double offset() const override { return m_bar; }
    double visibleHeight() const override { return visible; }
    double documentHeight() const override { return document; }
    void scrollTo(double y) override
    {
        // Keeps the fractional request, since the bar holds only the rounded one: a request for
        // 87.5 leaves asked at 87.5 and the bar at 88.
        asked = y;
        setBar(int(std::lround(y)));
    }
    bool isWindowVisible() const override { return windowVisible; }
    double refreshRate() const override { return 125; }

    // What the user's own scrolling does.
    void setBar(int value) { m_bar = std::clamp(value, 0, int(document - visible)); }
    int bar() const { return m_bar; }

    double visible = 400;
    double document = 4000;
    bool windowVisible = true;
    double asked = -1;

private:
    int m_bar = 0;
};

// Frames a test delivers by hand.
class HandFrames : public ScrollDisplayLinkDriver
{ };

// A key press or release; atMs counts from the start of the test, not from the previous event.
struct KeyEvent
{
    int atMs;
    bool down;
    Direction direction;
};

KeyEvent down(int ms, Direction d = Direction::down)
{
    return {ms, true, d};
}
KeyEvent up(int ms, Direction d = Direction::down)
{
    return {ms, false, d};
}

} // namespace

// Lets the list be a column of a data table. The macro has to stand at global scope, outside the
// unnamed namespace.
Q_DECLARE_METATYPE(QList<KeyEvent>)

class TestResponseAssistantScrollController : public QObject
{
    Q_OBJECT

    const QUuid first = QUuid::createUuid();
    const QUuid second = QUuid::createUuid();

    // The controller is declared last and so is destroyed first, while the clock and the surface
    // it was given still exist. The reduceMotion callback captures this, so a Rig must stay where
    // it was built.
    struct Rig
    {
        explicit Rig(bool reduced = false)
            : reduce(reduced)
        {
            ResponseAssistantScrollController::Options options;
            options.clock = &clock;
            options.reduceMotion = [this] { return reduce; };
            controller = std::make_unique<ResponseAssistantScrollController>(options);
        }
        // Moves virtual time to `ms` after the start.
        void at(int ms) { clock.advance(std::chrono::milliseconds(ms) - clock.uptime() + start); }

        ManualClock clock;
        std::chrono::milliseconds start = clock.uptime();
        bool reduce;
        FakeSurface surface;
        std::unique_ptr<ResponseAssistantScrollController> controller;
    };

private Q_SLOTS:
    void tapEasesAQuarterPageThenStopsItsFrames()
    {
        Rig rig;
        rig.controller->activate(&rig.surface, first, 0);
        rig.controller->scroll(Direction::down);
        QCOMPARE(rig.clock.nextTimerIn(), std::optional(8ms)); // 125 Hz
        // Times are absolute: at(50) followed by at(80) advances the clock by 30 ms.
        rig.at(50);
        // The release comes before the 160 ms step is over. The step still runs to its target, so
        // a quick tap moves the full 100 px.
        rig.controller->endScroll(Direction::down);
        rig.at(80);
        // Halfway is 80 of 160 ms: 1 - 0.5³ = 0.875 of 100 px.
        QCOMPARE(rig.surface.asked, 87.5); // ease-out cubic halfway
        QCOMPARE(rig.surface.bar(), 88);
        rig.at(160);
        QCOMPARE(rig.surface.bar(), 100);
        // No timer may outlive the motion, or the program would keep waking up for nothing.
        QCOMPARE(rig.clock.activeTimerCount(), 0);
        QVERIFY(!rig.controller->isAnimating());
    }

    void holdPausesThenScrollsOneHeightPerSecond()
    {
        Rig rig;
        rig.controller->activate(&rig.surface, first, 0);
        rig.controller->scroll(Direction::down);
        rig.at(160);
        QCOMPARE(rig.surface.bar(), 100);
        // The eased step ended at 160 ms. Until 250 ms the key counts as a possible tap, and the
        // text stands still.
        rig.at(250);
        QCOMPARE(rig.surface.bar(), 100);
        // 400 px/s from 0.25 s; the last frame before 0.76 s is at 0.752 s. The
        // fractional offset carries over from frame to frame, none is lost.
        rig.at(755);
        // 0.752 - 0.25 = 0.502 s at 400 px/s is 200.8 px, on top of the 100 px of the first step.
        QVERIFY2(std::abs(rig.surface.asked - 300.8) < 1e-6,
                 qPrintable(QString::number(rig.surface.asked)));
        // In the steady phase a release stops at once, unlike in the eased step, which finishes.
        // The bar stays at 301, the rounded 300.8.
        rig.controller->endScroll(Direction::down);
        QCOMPARE(rig.clock.activeTimerCount(), 0);
        rig.at(2000);
        QCOMPARE(rig.surface.bar(), 301);
    }

    void lateFrameAdvancesAtMostAFifthOfAStep()
    {
        double now = 0;
        FakeSurface surface;
        ResponseAssistantScrollController::Options options;
        options.now = [&now] { return now; };
        // Ignores the frame callback and returns a driver that does not tick, so frames happen
        // only where the test calls advanceAnimation.
        options.frameDriver = [](double, std::function<void()>) {
            return std::make_unique<HandFrames>();
        };
        ResponseAssistantScrollController controller(options);
        controller.activate(&surface, first, 0);
        controller.scroll(Direction::down);
        // By now 0.55 s of steady scrolling would be due, or 220 px. The frame is held to 20 px,
        // so a stall does not make the text leap.
        now = 0.80;
        controller.advanceAnimation();
        // The first frame starts from the eased step's target.
        QCOMPARE(surface.asked, 120.0);
        // 0.1 s after the last frame 40 px would be due, and again only 20 are taken: 120 becomes
        // 140.
        now = 0.90;
        controller.advanceAnimation();
        QCOMPARE(surface.asked, 140.0);
    }

    void keySequences_data()
    {
        QTest::addColumn<int>("startAt");
        QTest::addColumn<QList<KeyEvent>>("keys");
        QTest::addColumn<int>("expected");
        QTest::addColumn<bool>("firstDownMoves");

        const auto u = Direction::up;
        QTest::newRow("tap") << 0 << QList {down(0), up(50)} << 100 << true;
        // Repeated key-downs without a key-up belong to one press. The release at 120 ms still
        // falls within the first step, so the result is that of a tap.
        QTest::newRow("auto-repeat adds nothing")
            << 0 << QList {down(0), down(30), down(60), down(100), up(120)} << 100 << true;
        // The second step adds to the first target, not to the current position. At the 96 ms
        // frame the text stands at 93.6, and a step from there would end at 194 instead of 200.
        QTest::newRow("two taps 0.1 s apart aim at two steps")
            << 0 << QList {down(0), up(50), down(100), up(150)} << 200 << true;
        // 200 ms lies in the pause between the step's end and the start of steady scrolling, so
        // nothing is left to stop.
        QTest::newRow("release at 0.20 s stops at the first target")
            << 0 << QList {down(0), up(200)} << 100 << true;
        QTest::newRow("up taps back") << 500 << QList {down(0, u), up(50, u)} << 400 << true;
        // At 0.056 s the eased step stood at 572.5: up goes a step back from there.
        QTest::newRow("the other way replaces the motion from where the text stands")
            << 500 << QList {down(0), up(50), down(60, u), up(100, u)} << 473 << true;
        // At a limit the key-down starts no timer, because there is nowhere to go.
        QTest::newRow("down at the bottom") << 3600 << QList {down(0)} << 3600 << false;
        QTest::newRow("up at the top") << 0 << QList {down(0, u)} << 0 << false;
        // No release is sent. The step reaches 3550, steady scrolling covers the other 50 px, and
        // the motion must end by itself at 3600.
        QTest::newRow("a hold ends at the bottom") << 3450 << QList {down(0)} << 3600 << true;
        QTest::newRow("a tap stops short at the top")
            << 30 << QList {down(0, u), up(50, u)} << 0 << true;
    }

    void keySequences()
    {
        QFETCH(int, startAt);
        QFETCH(QList<KeyEvent>, keys);
        QFETCH(int, expected);
        QFETCH(bool, firstDownMoves);

        Rig rig;
        rig.controller->activate(&rig.surface, first, 0);
        // Comes after activate, which sets the offset itself and would overwrite an earlier
        // starting position.
        rig.surface.setBar(startAt);
        for (qsizetype i = 0; i < keys.size(); ++i) {
            rig.at(keys[i].atMs);
            if (keys[i].down)
                rig.controller->scroll(keys[i].direction);
            else
                rig.controller->endScroll(keys[i].direction);
            // Only the first key-down is checked, before time moves on, to see whether it started
            // any frames.
            if (i == 0)
                QCOMPARE(rig.clock.activeTimerCount() > 0, firstDownMoves);
        }
        rig.at(3000);
        QCOMPARE(rig.surface.bar(), expected);
        QCOMPARE(rig.clock.activeTimerCount(), 0);
    }

    // With reduced motion a step is one jump at the key-down. While the key is held, further jumps
    // come between 240 and 300 ms and between 490 and 560 ms, with no movement in between.
    void reducedMotionJumps()
    {
        Rig rig(true);
        rig.controller->activate(&rig.surface, first, 0);
        rig.controller->scroll(Direction::down);
        QCOMPARE(rig.surface.bar(), 100);
        rig.at(240);
        QCOMPARE(rig.surface.bar(), 100);
        rig.at(300);
        QCOMPARE(rig.surface.bar(), 200);
        rig.at(490);
        QCOMPARE(rig.surface.bar(), 200);
        rig.at(560);
        QCOMPARE(rig.surface.bar(), 300);
        rig.controller->endScroll(Direction::down);
        QCOMPARE(rig.clock.activeTimerCount(), 0);
        rig.at(2000);
        QCOMPARE(rig.surface.bar(), 300);

        // A tap jumps as well, and stops at the key-up.
        rig.controller->scroll(Direction::up);
        QCOMPARE(rig.surface.bar(), 200);
        rig.controller->endScroll(Direction::up);
        QCOMPARE(rig.clock.activeTimerCount(), 0);
    }

    // A hidden window gets no timers in either mode. Without reduced motion the text does not move
    // at all; with it the single jump still happens, but no repeat is scheduled.
    void hiddenWindowStartsNoFrames()
    {
        for (const bool reduced : {false, true}) {
            Rig rig(reduced);
            rig.surface.windowVisible = false;
            rig.controller->activate(&rig.surface, first, 0);
            rig.controller->scroll(Direction::down);
            QCOMPARE(rig.clock.activeTimerCount(), 0);
            QCOMPARE(rig.surface.bar(), reduced ? 100 : 0);
        }
    }

    void foreignScrollCancelsAndIsRemembered()
    {
        Rig rig;
        rig.controller->activate(&rig.surface, first, 0);
        rig.controller->scroll(Direction::down);
        rig.at(80);
        // One pixel is the smallest move a user can make, here from 88 to 89. The bar's own
        // rounding of 87.5 to 88 must not count as such a move, or the controller would cancel
        // itself.
        rig.surface.setBar(rig.surface.bar() + 1);
        // The next frame finds the bar away from where the controller left it. It stops without
        // writing, so the user's 89 stands and is the offset remembered.
        rig.at(88);
        QVERIFY(!rig.controller->isAnimating());
        QCOMPARE(rig.clock.activeTimerCount(), 0);
        QCOMPARE(rig.surface.bar(), 89);
        QCOMPARE(rig.controller->rememberedOffset(first), std::optional(89.0));
    }

    void offsetsAreRememberedPerGeneration()
    {
        Rig rig;
        auto tap = [&rig](int times) {
            for (int i = 0; i < times; ++i) {
                rig.controller->scroll(Direction::down);
                rig.controller->endScroll(Direction::down);
                // Since at takes absolute time, the elapsed time is worked out first. The extra
                // 500 ms lets each step finish before the next tap.
                rig.at(int((rig.clock.uptime() - rig.start).count()) + 500);
            }
        };
        rig.controller->activate(&rig.surface, first, 30);
        QCOMPARE(rig.surface.bar(), 30); // a new generation opens at its first line
        tap(1);
        QCOMPARE(rig.surface.bar(), 130);

        rig.controller->cancel();
        // The second generation opens at its own first line, 30, and does not inherit the 130 of
        // the first.
        rig.controller->activate(&rig.surface, second, 30);
        QCOMPARE(rig.surface.bar(), 30);
        tap(2);
        QCOMPARE(rig.surface.bar(), 230);

        rig.controller->cancel();
        rig.controller->activate(&rig.surface, first, 30);
        QCOMPARE(rig.surface.bar(), 130);
        rig.controller->cancel();
        rig.controller->activate(&rig.surface, second, 30);
        QCOMPARE(rig.surface.bar(), 230);

        // Steering opens and the headroom grows: the same distance past the first line.
        rig.controller->activate(&rig.surface, second, 80);
        // The second generation stood 200 px past its first line (230 - 30); with the first line
        // now at 80 that gives 280.
        QCOMPARE(rig.surface.bar(), 280);
    }

    // Activating the same surface, generation and first line again must not disturb a held key.
    // The text is at 160 at 400 ms and at 240 at 600 ms; a motion stopped by the second call would
    // have stayed at 160.
    void repeatedActivationKeepsTheMotion()
    {
        Rig rig;
        rig.controller->activate(&rig.surface, first, 0);
        rig.controller->scroll(Direction::down);
        rig.at(400);
        rig.controller->activate(&rig.surface, first, 0);
        QVERIFY(rig.controller->isAnimating());
        rig.at(600);
        QVERIFY(rig.surface.bar() > 200);
    }

    void menusGateTheKeys()
    {
        Rig rig;
        rig.controller->activate(&rig.surface, first, 0);
        rig.controller->scroll(Direction::down);
        rig.at(400);
        const int stoppedAt = rig.surface.bar();
        // An open menu stops the running motion at once, and key-downs are ignored until the same
        // menu ID reports its end.
        rig.controller->menuTrackingChanged(1, true);
        QCOMPARE(rig.clock.activeTimerCount(), 0);
        rig.controller->scroll(Direction::up);
        QCOMPARE(rig.clock.activeTimerCount(), 0);
        rig.at(1000);
        QCOMPARE(rig.surface.bar(), stoppedAt);

        rig.controller->menuTrackingChanged(1, false);
        // The key held through the menu is forgotten: its next key-down moves.
        rig.controller->scroll(Direction::down);
        QVERIFY(rig.controller->isAnimating());
    }

    // An interruption clears both kinds of state that could block keys for good: a menu whose end
    // is not reported and a key whose release is not seen. It also ends a running motion and
    // remembers its offset.
    void sleepOrUserSwitchForgetsKeysAndMenus()
    {
        Rig rig;
        rig.controller->activate(&rig.surface, first, 0);
        rig.controller->menuTrackingChanged(7, true); // never reports its end
        rig.controller->scroll(Direction::down);
        QVERIFY(!rig.controller->isAnimating());
        rig.controller->sessionInterrupted();
        rig.controller->scroll(Direction::down);
        rig.at(400);
        QVERIFY(rig.controller->isAnimating());
        rig.controller->sessionInterrupted();
        QCOMPARE(rig.clock.activeTimerCount(), 0);
        QCOMPARE(rig.controller->rememberedOffset(first), std::optional(double(rig.surface.asked)));
        rig.controller->scroll(Direction::down); // the held key was forgotten
        QVERIFY(rig.controller->isAnimating());
    }

    void destroyedSurfaceEndsTheMotion()
    {
        Rig rig;
        auto surface = std::make_unique<FakeSurface>();
        rig.controller->activate(surface.get(), first, 0);
        rig.controller->scroll(Direction::down);
        rig.at(40);
        // The surface goes away while frames are still due. The next frame must end the motion
        // without touching it, and later keys must do nothing.
        surface.reset();
        rig.at(60);
        QCOMPARE(rig.clock.activeTimerCount(), 0);
        rig.controller->scroll(Direction::up);
        QVERIFY(!rig.controller->isAnimating());
    }

    // The interval is 1000 divided by the rate, rounded to whole milliseconds: 144 Hz gives 6.94,
    // so 7. Zero, negative and NaN rates count as 60 Hz, 16.67 rounded to 17. A huge rate would
    // round to 0, so the result is held to at least 1 ms.
    void frameInterval_data()
    {
        QTest::addColumn<double>("rate");
        QTest::addColumn<int>("ms");
        QTest::newRow("125 Hz") << 125.0 << 8;
        QTest::newRow("144 Hz rounds") << 144.0 << 7;
        QTest::newRow("unknown is 60") << 0.0 << 17;
        QTest::newRow("negative is 60") << -30.0 << 17;
        QTest::newRow("not a number is 60") << std::nan("") << 17;
        QTest::newRow("absurdly fast still ticks") << 1e6 << 1;
    }

    void frameInterval()
    {
        QFETCH(double, rate);
        QFETCH(int, ms);
        QCOMPARE(ScrollDisplayLinkDriver::frameInterval(rate).count(), ms);
    }
};

QTEST_GUILESS_MAIN(TestResponseAssistantScrollController)
#include "tst_ResponseAssistantScrollController.moc"
