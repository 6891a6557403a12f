/*
 * Checks that a held scroll key is forgotten, and new key-downs are refused, while a menu is open,
 * and that sleep stops a running scroll. A rig joins a real scroll controller to the observer
 * through a callback, with a manual clock and a fake surface, so nothing moves by itself. The
 * tests hold scroll-down, raise an interruption through a local menu, a followed menu's signals or
 * the sleep signal, and then ask the controller whether it still animates.
 */
#include "assistant/ResponseAssistantScrollController.h"
#include "assistant/ui/ScrollInterruptionObserver.h"
#include "base/ManualClock.h"
#include "platform/power/SleepMonitor.h"

#include <QMenu>
#include <QTest>

#include <cmath>
#include <memory>

using namespace quenrow;
using Direction = ResponseAssistantScrollDirection;

namespace {

// A 4000-high document in a 400-high view leaves 3600 of travel, so scrolling down from offset 0
// has room to move.
class TallSurface : public ResponseAssistantScrollSurface
{
public:
    double offset() const override { return m_bar; }
    double visibleHeight() const override { return 400; }
    double documentHeight() const override { return 4000; }
    // Keeps whole units only, so a position of 10.4 reads back as 10 and the controller can't
    // count on getting its own fraction back.
    void scrollTo(double y) override { m_bar = int(std::lround(y)); }
    bool isWindowVisible() const override { return true; }
    double refreshRate() const override { return 125; }

private:
    int m_bar = 0;
};

} // namespace

// A menu the desktop draws, as a tray item's: only its opening and closing
// reach the app.
class ExportedMenu : public QObject
{
    Q_OBJECT

Q_SIGNALS:
    void opened();
    void closed();
};

class TestScrollInterruptionObserver : public QObject
{
    Q_OBJECT

    struct Rig
    {
        Rig()
        {
            ResponseAssistantScrollController::Options options;
            options.clock = &clock;
            controller = std::make_unique<ResponseAssistantScrollController>(options);
            controller->activate(&surface, QUuid::createUuid(), 0);
        }
        // Holds scroll-down and tells whether that moves the answer.
        bool holdMoves()
        {
            // The hold is not released here: after a true result it stays in force until something
            // interrupts it.
            controller->scroll(Direction::down);
            return controller->isAnimating();
        }

        ManualClock clock;
        TallSurface surface;
        std::unique_ptr<ResponseAssistantScrollController> controller;
        // Declared last, so it is destroyed first, while the controller its callback returns still
        // exists.
        ScrollInterruptionObserver observer {[this] { return controller.get(); }};
    };

private Q_SLOTS:
    void localMenuGatesUntilItHides()
    {
        Rig rig;
        QVERIFY(rig.holdMoves());
        QMenu menu;
        menu.addAction(QStringLiteral("Quit"));
        menu.popup(QPoint(10, 10));
        QVERIFY(menu.isVisible());
        QVERIFY(!rig.controller->isAnimating());
        QCOMPARE(rig.clock.activeTimerCount(), 0);
        // The held key was forgotten, and key-downs wait for the menu.
        QVERIFY(!rig.holdMoves());
        menu.hide();
        QVERIFY(rig.holdMoves());
    }

    void menuDestroyedWhileOpenClearsTheGate()
    {
        Rig rig;
        auto menu = std::make_unique<QMenu>();
        menu->addAction(QStringLiteral("Quit"));
        menu->popup(QPoint(10, 10));
        QVERIFY(!rig.holdMoves());
        menu.reset();
        QVERIFY(rig.holdMoves());
    }

    void exportedMenuReportsItsOpening()
    {
        // The tray's menu: the desktop shows it and Qt only relays its opening
        // and closing, with no local window.
        Rig rig;
        QMenu tray;
        // This menu is never popped up, so its two signals are all the observer has to go by.
        rig.observer.followMenu(&tray);
        QVERIFY(rig.holdMoves());
        Q_EMIT tray.aboutToShow();
        QVERIFY(!rig.controller->isAnimating());
        QVERIFY(!rig.holdMoves());
        Q_EMIT tray.aboutToHide();
        QVERIFY(rig.holdMoves());
    }

    void exportedMenuGoneWhileOpenClearsTheGate()
    {
        Rig rig;
        auto tray = std::make_unique<ExportedMenu>();
        rig.observer.followMenu(tray.get(), &ExportedMenu::opened, &ExportedMenu::closed);
        Q_EMIT tray->opened();
        QVERIFY(!rig.holdMoves());
        tray.reset();
        QVERIFY(rig.holdMoves());
    }

    void sleepStopsAndForgets()
    {
        Rig rig;
        SleepMonitor monitor;
        rig.observer.followSleep(monitor);
        QMenu tray;
        rig.observer.followMenu(&tray);
        Q_EMIT tray.aboutToShow(); // and never reports its end
        QVERIFY(!rig.holdMoves());
        // Sleep also drops the open menu that never reported its end, so the next key-down is
        // accepted.
        Q_EMIT monitor.willSleep();
        QVERIFY(rig.holdMoves());
        Q_EMIT monitor.willSleep();
        QVERIFY(!rig.controller->isAnimating());
        QCOMPARE(rig.clock.activeTimerCount(), 0);
        QVERIFY(rig.holdMoves()); // the held key was forgotten
    }

    void noPanelNoHarm()
    {
        // With no controller to stop, both the menu and the direct call must pass through without
        // touching the null pointer.
        ScrollInterruptionObserver observer([] { return nullptr; });
        QMenu menu;
        menu.addAction(QStringLiteral("Quit"));
        menu.popup(QPoint(10, 10));
        menu.hide();
        observer.sessionInterrupted();
    }
};

QTEST_MAIN(TestScrollInterruptionObserver)
#include "tst_ScrollInterruptionObserver.moc"
