/*
 * Shows the monologue nudge against a hand-driven clock and a fake list of screens, and checks
 * where it appears, what it displays and what makes it go away. Timeouts and the elapsed counter
 * move only when a test advances the clock, while fades and the border animation run in real time
 * and are therefore polled. After a hide the window drops its panel at once, yet the old widget
 * lives on until it has faded, so the tests look at both the window's own pointer and the
 * application's top-level widgets.
 */
#include "FakeScreenList.h"
#include "LogCapture.h"
#include "base/ManualClock.h"
#include "speakers/ui/MonologueNudgeView.h"
#include "speakers/ui/MonologueNudgeWindow.h"

#include <QApplication>
#include <QEnterEvent>
#include <QLabel>
#include <QTest>
#include <QToolButton>

using namespace quenrow;
using test::FakeScreenList;

namespace {

// Finds panels by the view they contain instead of asking the window, so it also sees an old panel
// that is still fading after the window has let go of it.
QList<QWidget *> visiblePanels()
{
    QList<QWidget *> result;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && widget->findChild<MonologueNudgeView *>())
            result << widget;
    }
    return result;
}

// The window is built from the clock and the screens, so they must be declared before it: members
// are constructed in this order and destroyed in reverse.
struct Fixture
{
    explicit Fixture(bool reduceMotion = false, QPoint pointer = {100, 100})
        : screens(FakeScreenList::twoScreens(), pointer)
        , window({clock, screens, [reduceMotion] { return reduceMotion; }})
    { }

    ManualClock clock;
    FakeScreenList screens;
    MonologueNudgeWindow window;
    int dismissals = 0;

    // Moves the start of the run into the past, so a test can begin with 59 seconds on the counter
    // without advancing the clock.
    void show(int autoDismissAfter, qint64 runSecondsAgo = 0)
    {
        window.show(clock.now().addSecs(-runSecondsAgo), autoDismissAfter,
                    [this] { ++dismissals; });
    }
};

} // namespace

class TestMonologueNudgeWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this after each test function and data row. The wait runs the event loop,
    // which lets a fade finish, but a panel that was never hidden would make it time out.
    void cleanup()
    {
        // Panels that faded out are gone before the next test counts.
        QTRY_VERIFY(visiblePanels().isEmpty());
    }

    void panelSitsBelowTheTopOfThePointersScreen_data()
    {
        QTest::addColumn<QPoint>("pointer");
        QTest::addColumn<QRect>("frame");

        // The panel is centred: 580 + 280 + 580 is 1440, the x at which the external screen
        // begins. There 820 + 280 + 820 gives 1920. The top edge is 312 below the screen's own
        // top, so a screen starting at -100 puts it at 212.
        QTest::newRow("laptop under the pointer") << QPoint(200, 300) << QRect(580, 312, 280, 72);
        QTest::newRow("external screen under the pointer")
            << QPoint(2000, 500) << QRect(1440 + 820, -100 + 312, 280, 72);
        QTest::newRow("pointer on no screen: the primary")
            << QPoint(-50, -50) << QRect(580, 312, 280, 72);
    }

    void panelSitsBelowTheTopOfThePointersScreen()
    {
        QFETCH(QPoint, pointer);
        QFETCH(QRect, frame);

        test::LogCapture log;
        Fixture fixture(false, pointer);
        fixture.show(10);
        const QList<QWidget *> panels = visiblePanels();
        QCOMPARE(panels.size(), 1);
        QCOMPARE(panels[0], fixture.window.panel());
        QCOMPARE(panels[0]->geometry(), frame);
        // The nudge must float above other windows without taking the keyboard from whatever the
        // user is working in.
        QVERIFY(panels[0]->windowFlags() & Qt::WindowStaysOnTopHint);
        QVERIFY(panels[0]->windowFlags() & Qt::WindowDoesNotAcceptFocus);
        QVERIFY(panels[0]->testAttribute(Qt::WA_ShowWithoutActivating));
        QVERIFY(log.contains("MonologueNudgeWindow",
                             "MonologueNudgeWindow.show entered "
                             "(autoDismissAfter=10s, panelExists=false)"));

        // It stays where it was put, whatever the screens do later.
        fixture.screens.setPointer({0, 0});
        // The screen the panel was placed on is replaced by a smaller one. The next show must
        // reuse the existing widget and leave its geometry alone, though it still logs the call.
        fixture.screens.setScreens(
            {{QStringLiteral("DP-2"), QRect(0, 0, 800, 600), {}, QRect(0, 0, 800, 600)}});
        fixture.show(10, 30);
        QCOMPARE(visiblePanels(), panels);
        QCOMPARE(panels[0]->geometry(), frame);
        QVERIFY(log.contains("MonologueNudgeWindow",
                             "MonologueNudgeWindow.show entered "
                             "(autoDismissAfter=10s, panelExists=true)"));
        fixture.window.hide();
    }

    void secondShowKeepsTheFirstRun()
    {
        Fixture fixture;
        fixture.show(0, 59);
        QCOMPARE(fixture.window.view()->elapsedText(), QStringLiteral("0:59"));
        // Had this call been taken over, the counter would read 0:01 after a second and the panel
        // would have dismissed itself.
        fixture.show(1, 0);
        fixture.clock.advance(std::chrono::seconds(1));
        // The first call's counter and its lack of a timer are kept.
        QCOMPARE(fixture.window.view()->elapsedText(), QStringLiteral("1:00"));
        fixture.clock.advance(std::chrono::seconds(5));
        QVERIFY(fixture.window.panel());
        QCOMPARE(fixture.dismissals, 0);
        // The start time, unlike the counter, follows the latest call: that one passed the current
        // time, now 6 seconds ago. The first call's start would be 65 seconds back.
        QCOMPARE(fixture.window.runStartedAt(), fixture.clock.now().addSecs(-6));
        fixture.window.hide();
    }

    void autoDismissRunsTheCallbackOnce_data()
    {
        QTest::addColumn<int>("delay");
        QTest::addColumn<bool>("dismissed");
        QTest::newRow("one second") << 1 << true;
        // Zero and negative delays both mean that the nudge stays until something else removes it.
        QTest::newRow("zero: none") << 0 << false;
        QTest::newRow("negative: none") << -3 << false;
    }

    void autoDismissRunsTheCallbackOnce()
    {
        QFETCH(int, delay);
        QFETCH(bool, dismissed);

        Fixture fixture;
        fixture.show(delay);
        // One millisecond short of the one-second delay, so the panel must still be there.
        fixture.clock.advance(std::chrono::milliseconds(999));
        QVERIFY(fixture.window.panel());
        QCOMPARE(fixture.dismissals, 0);
        // Far more than one delay passes, so a timer that repeated would show up as a second
        // dismissal.
        fixture.clock.advance(std::chrono::minutes(10));
        QCOMPARE(fixture.window.panel() == nullptr, dismissed);
        QCOMPARE(fixture.dismissals, dismissed ? 1 : 0);
        fixture.window.hide();
        QCOMPARE(fixture.dismissals, dismissed ? 1 : 0);
    }

    void hideNeverCallsTheCallback()
    {
        Fixture fixture;
        fixture.window.hide(); // nothing shown
        fixture.show(5);
        // Turns null when the widget is deleted, which tells the end of the fade apart from the
        // window merely dropping its pointer.
        QPointer<QWidget> panel = fixture.window.panel();
        fixture.window.hide();
        QVERIFY(!fixture.window.panel());
        // Goes past the 5-second delay to show that hiding also cancelled the pending
        // auto-dismiss.
        fixture.clock.advance(std::chrono::seconds(10));
        QCOMPARE(fixture.dismissals, 0);
        // The panel fades out, then goes.
        QTRY_VERIFY(!panel);

        // A show while the old panel fades builds a new one.
        fixture.show(5);
        QPointer<QWidget> first = fixture.window.panel();
        fixture.window.hide();
        fixture.show(5);
        // The old widget has to be alive for the pointer comparison below to mean anything,
        // because a freed address could be given to the new panel.
        QVERIFY(first); // still fading: no event has run since
        QVERIFY(fixture.window.panel());
        QVERIFY(fixture.window.panel() != first.data());
        fixture.window.hide();
    }

    void dismissButtonAppearsUnderThePointer()
    {
        Fixture fixture;
        // No auto-dismiss, so the one dismissal counted at the end can only come from the button.
        fixture.show(0);
        MonologueNudgeView *view = fixture.window.view();
        QToolButton *button = view->dismissButton();
        QCOMPARE(button->accessibleName(), QStringLiteral("Dismiss"));
        QVERIFY(button->isHidden());

        // The events are sent straight to the view, so the result does not depend on where the
        // real pointer is.
        QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
        QApplication::sendEvent(view, &enter);
        QVERIFY(!button->isHidden());
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(view, &leave);
        QVERIFY(button->isHidden());

        QApplication::sendEvent(view, &enter);
        button->click();
        QCOMPARE(fixture.dismissals, 1);
        QVERIFY(!fixture.window.panel());
    }

    void viewShowsItsTexts()
    {
        Fixture fixture;
        fixture.show(0, 3725);
        QStringList texts;
        for (const QLabel *label : fixture.window.view()->findChildren<QLabel *>())
            texts << label->text();
        QVERIFY(texts.contains(QStringLiteral("on the mic")));
        QVERIFY(texts.contains(QStringLiteral("Quenrow — only you can see this")));
        // 3725 seconds are 62 minutes and 5 seconds; the minutes run past 59 and do not turn into
        // hours.
        QVERIFY(texts.contains(QStringLiteral("62:05")));
        fixture.window.hide();
    }

    void formatDuration_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("start") << qint64(0) << "0:00";
        QTest::newRow("59 s") << qint64(59) << "0:59";
        QTest::newRow("a minute") << qint64(60) << "1:00";
        QTest::newRow("past an hour") << qint64(3725) << "62:05";
    }

    void formatDuration()
    {
        QFETCH(qint64, seconds);
        QFETCH(QString, text);
        QCOMPARE(MonologueNudgeView::formatDuration(seconds), text);
    }

    void borderBreathesUnlessMotionIsReduced_data()
    {
        QTest::addColumn<bool>("reduceMotion");
        QTest::newRow("motion") << false;
        QTest::newRow("reduced motion") << true;
    }

    void borderBreathesUnlessMotionIsReduced()
    {
        QFETCH(bool, reduceMotion);
        Fixture fixture(reduceMotion);
        fixture.show(0);
        MonologueNudgeView *view = fixture.window.view();
        QCOMPARE(view->isBreathing(), !reduceMotion);
        if (reduceMotion) {
            QCOMPARE(view->borderOpacity(), MonologueNudgeView::RestingBorderOpacity);
        } else {
            // The animation needs real time to lift the opacity above its resting value, so this
            // polls instead of checking once.
            QTRY_VERIFY(view->borderOpacity() > MonologueNudgeView::RestingBorderOpacity);
        }
        fixture.window.hide();
    }
};

QTEST_MAIN(TestMonologueNudgeWindow)
#include "tst_MonologueNudgeWindow.moc"
