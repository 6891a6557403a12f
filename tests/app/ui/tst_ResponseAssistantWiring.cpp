// The delegate's real wiring of the response assistant's global shortcuts.

#include "DBusHost.h"
#include "FakeShortcutBackend.h"
#include "IsolatedHome.h"
#include "LogCapture.h"
#include "PrivateSessionBus.h"
#include "TestStatusNotifierWatcher.h"
#include "app/Shortcuts.h"
#include "app/ui/AppDelegate.h"
#include "assistant/ResponseAssistantController.h"
#include "assistant/ResponseAssistantWindow.h"
#include "assistant/StateBox.h"
#include "assistant/ui/ResponseAssistantPanelWindow.h"
#include "assistant/ui/ResponseAssistantView.h"
#include "assistant/ui/ResponseMarkdownView.h"
#include "platform/shortcuts/ShortcutRegistry.h"
#include "platform/tray/ui/SniStatusItem.h"
#include "platform/tray/ui/StatusItemSelector.h"

#include <QDBusVariant>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWidget>

#include <cmath>
#include <memory>

using namespace quenrow;
using namespace quenrow::test;

class TestResponseAssistantWiring : public QObject
{
    Q_OBJECT

    // A desktop's tray host on a session bus of the test's own, there before
    // anything connects to the session bus, so the delegate serves its tray item
    // to it as it would on a desktop with a tray.
    PrivateSessionBus m_bus;
    std::unique_ptr<TestStatusNotifierWatcher> m_watcher;

private Q_SLOTS:
    void initTestCase()
    {
        if (!PrivateSessionBus::available())
            QSKIP("dbus-daemon is not installed");
        QVERIFY(m_bus.start());
        m_watcher = std::make_unique<TestStatusNotifierWatcher>(m_bus);
        QVERIFY(m_watcher->start());
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_bus.address().toUtf8());
    }

    void shortcutsReachTheEngine()
    {
        IsolatedHome home;
        AppDelegate delegate;
        delegate.applicationDidFinishLaunching();
        auto backend = std::make_unique<FakeShortcutBackend>();
        FakeShortcutBackend &keys = *backend;
        delegate.shortcutRegistry().setBackend(std::move(backend));
        QVERIFY(!delegate.responseAssistantControllerIfMade());
        LogCapture log;

        // Scrolling has nothing to scroll before the engine exists, and makes none.
        keys.press(Shortcuts::responseAssistantScrollDown);
        keys.release(Shortcuts::responseAssistantScrollDown);
        QVERIFY(!delegate.responseAssistantControllerIfMade());

        // The first press creates the engine, which shows slot 3's action.
        keys.press(Shortcuts::responseAssistantTertiaryAction);
        ResponseAssistantController *engine = delegate.responseAssistantControllerIfMade();
        QVERIFY(engine);
        ResponseAssistantWindow *window = delegate.responseAssistantWindow();
        QVERIFY(window && window->isVisible() && window->stateBox());
        QCOMPARE(window->stateBox()->generationBadge(), QStringLiteral("M3 Questions · Latest"));
        auto *panel = qobject_cast<ResponseAssistantPanelWindow *>(window->panel());
        QVERIFY(panel);
        QVERIFY(QTest::qWaitForWindowExposed(panel->widget()));

        keys.press(Shortcuts::responseAssistantTrigger);
        QCOMPARE(delegate.responseAssistantControllerIfMade(), engine);
        QCOMPARE(window->stateBox()->generationBadge(), QStringLiteral("M1 Answer · Latest"));

        // Steering opens on the same engine's panel.
        keys.press(Shortcuts::responseAssistantSteering);
        keys.release(Shortcuts::responseAssistantSteering);
        QCOMPARE(delegate.responseAssistantControllerIfMade(), engine);
        QVERIFY(window->steering().isOpen());
        keys.press(Shortcuts::responseAssistantSteering);
        keys.release(Shortcuts::responseAssistantSteering);
        QVERIFY(!window->steering().isOpen());

        // Holding scroll-down scrolls a long answer on the system clock; the
        // release stops it where it stands.
        QStringList paragraphs;
        for (int i = 0; i < 80; ++i)
            paragraphs << QStringLiteral("Paragraph %1 of a long answer.").arg(i);
        window->stateBox()->setState(
            ResponseAssistantWindowState::done(paragraphs.join(QStringLiteral("\n\n"))));
        QScrollBar *bar = panel->view()->answerView()->scrollArea()->verticalScrollBar();
        QTRY_VERIFY(bar->maximum() > bar->value() + 200);
        // The view hands its scroll area over after the layout.
        ResponseAssistantScrollController &scroll = window->stateBox()->scrollController();
        ResponseMarkdownView *answer = panel->view()->answerView();
        QTRY_VERIFY(scroll.activeKey() == window->stateBox()->displayedScrollPositionKey()
                    && scroll.activeTopHeadroom() == answer->headroom());
        const int top = bar->value();
        QCOMPARE(top, int(std::lround(answer->headroom()))); // at the first line
        keys.press(Shortcuts::responseAssistantScrollDown);
        QVERIFY(scroll.isAnimating());
        QTRY_VERIFY(bar->value() > top + 100); // past the first step: the hold goes on
        keys.release(Shortcuts::responseAssistantScrollDown);
        QVERIFY(!scroll.isAnimating());
        const int stoppedAt = bar->value();
        keys.press(Shortcuts::responseAssistantScrollUp);
        QVERIFY(scroll.isAnimating());
        keys.release(Shortcuts::responseAssistantScrollUp);
        QTRY_VERIFY(!scroll.isAnimating());
        // A quarter of the visible height, give or take the pixel it rounds to.
        const double step = panel->view()->answerView()->scrollArea()->viewport()->height() / 4.0;
        QVERIFY2(std::abs(bar->value() - (stoppedAt - step)) <= 1.0,
                 qPrintable(QStringLiteral("%1 from %2").arg(bar->value()).arg(stoppedAt)));

        // A menu of ours opening stops a hold.
        keys.press(Shortcuts::responseAssistantScrollDown);
        QVERIFY(scroll.isAnimating());
        QMenu menu;
        menu.addAction(QStringLiteral("Quit"));
        menu.popup(QPoint(10, 10));
        QVERIFY(!scroll.isAnimating());
        menu.hide();
        keys.release(Shortcuts::responseAssistantScrollDown);

        // So does the tray's menu, which the tray host draws and only reports
        // opened and closed, as it does over D-Bus.
        auto *tray = qobject_cast<StatusItemSelector *>(delegate.statusItem());
        QVERIFY(tray && tray->sniItem());
        DBusHost host(m_bus.connect(), tray->sniItem()->serviceName());
        const auto menuEvent = [&host](const QString &event) {
            const QDBusMessage reply = host.call(
                SniStatusItem::menuObjectPath, QStringLiteral("com.canonical.dbusmenu"),
                QStringLiteral("Event"), {0, event, QVariant::fromValue(QDBusVariant(0)), uint(0)});
            return reply.type() == QDBusMessage::ReplyMessage;
        };
        keys.press(Shortcuts::responseAssistantScrollDown);
        QVERIFY(scroll.isAnimating());
        QVERIFY(menuEvent(QStringLiteral("opened")));
        QVERIFY(!scroll.isAnimating());
        // The held key is forgotten, and a new press waits for the menu to close.
        keys.release(Shortcuts::responseAssistantScrollDown);
        keys.press(Shortcuts::responseAssistantScrollDown);
        QVERIFY(!scroll.isAnimating());
        keys.release(Shortcuts::responseAssistantScrollDown);
        QVERIFY(menuEvent(QStringLiteral("closed")));
        keys.press(Shortcuts::responseAssistantScrollDown);
        QVERIFY(scroll.isAnimating());
        keys.release(Shortcuts::responseAssistantScrollDown);
        QVERIFY(log.messages(QStringLiteral("GlobalShortcuts")).isEmpty());

        // Collapse reaches the same engine and hides the panel.
        keys.press(Shortcuts::responseAssistantCollapse);
        QVERIFY(!window->isVisible());
        QCOMPARE(delegate.responseAssistantControllerIfMade(), engine);
        delegate.applicationWillTerminate();
    }
};

QTEST_MAIN(TestResponseAssistantWiring)
#include "tst_ResponseAssistantWiring.moc"
