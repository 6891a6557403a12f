// The delegate's real wiring of the response assistant's global shortcuts.

#include "FakeShortcutBackend.h"
#include "IsolatedHome.h"
#include "LogCapture.h"
#include "app/Shortcuts.h"
#include "app/ui/AppDelegate.h"
#include "assistant/ResponseAssistantController.h"
#include "assistant/ResponseAssistantWindow.h"
#include "assistant/StateBox.h"
#include "assistant/ui/ResponseAssistantPanelWindow.h"
#include "platform/shortcuts/ShortcutRegistry.h"

#include <QTest>
#include <QWidget>

using namespace quenrow;
using namespace quenrow::test;

class TestResponseAssistantWiring : public QObject
{
    Q_OBJECT

private Q_SLOTS:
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

        // What the engine cannot do yet says so, the released direction only.
        keys.press(Shortcuts::responseAssistantScrollDown);
        keys.release(Shortcuts::responseAssistantScrollDown);
        const QString category = QStringLiteral("AppDelegate");
        for (const char *command : {"scrolling the answer down", "ending the down scroll"})
            QVERIFY2(log.contains(category,
                                  QStringLiteral("Response assistant: %1 is not "
                                                 "available yet")
                                      .arg(QLatin1String(command))),
                     command);
        QVERIFY(!log.contains(category,
                              QStringLiteral("Response assistant: ending the up scroll "
                                             "is not available yet")));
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
