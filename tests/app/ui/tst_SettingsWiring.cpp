#include "IsolatedHome.h"
#include "api/LocalAPIServer.h"
#include "app/GlobalShortcutHandlers.h"
#include "app/ui/AppDelegate.h"
#include "settings/ui/AIAssistantPane.h"
#include "settings/ui/SettingsView.h"
#include "settings/ui/SettingsWindow.h"
#include "settings/ui/SettingsWindowController.h"
#include "tray/TrayController.h"

#include <QTest>

using namespace quenrow;

class TestSettingsWiring : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void shortcutAndDelegateOpenTheSameWindow()
    {
        test::IsolatedHome home;
        AppDelegate delegate;
        delegate.applicationDidFinishLaunching();
        QVERIFY(delegate.shortcutHandlers());
        QVERIFY(delegate.shortcutHandlers()->showSettings);

        delegate.shortcutHandlers()->showSettings();
        SettingsWindow *window = delegate.settings().window();
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QVERIFY(delegate.settings().view()->shownCategory() == SettingsCategory::calendars);
        // The Behavior pane's Do Not Disturb toggle reaches the Focus monitor.
        QVERIFY(delegate.settings().requestFocusAuthorization);
        // Building the window does not start the API server.
        QVERIFY(!delegate.apiServer().isRunning());

        // The tray's "Settings…" and its no-calendar row bring back the same window.
        QVERIFY(window->close());
        QVERIFY(delegate.tray() && delegate.tray()->onOpenSettings);
        delegate.tray()->onOpenSettings();
        QCOMPARE(delegate.settings().window(), window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        delegate.showSettings(SettingsCategory::style);
        QCOMPARE(delegate.settings().window(), window);
        QVERIFY(delegate.settings().view()->shownCategory() == SettingsCategory::style);
        // The assistant pane gets the delegate's key stores.
        QVERIFY(delegate.settings().anthropicKeychain);
        QVERIFY(delegate.settings().openAIKeychain);
        delegate.showSettings(SettingsCategory::aiAssistant);
        QVERIFY(qobject_cast<AIAssistantPane *>(delegate.settings().view()->pane()));
        delegate.applicationWillTerminate();
    }
};

QTEST_MAIN(TestSettingsWiring)
#include "tst_SettingsWiring.moc"
