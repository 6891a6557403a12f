#include "DBusHost.h"
#include "FakeNotificationService.h"
#include "LogCapture.h"
#include "PrivateSessionBus.h"
#include "TestStatusNotifierWatcher.h"
#include "platform/tray/DBusMenuTypes.h"
#include "platform/tray/ui/QtStatusItem.h"
#include "platform/tray/ui/SniStatusItem.h"
#include "platform/tray/ui/StatusItemSelector.h"

#include <QDBusArgument>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>

using namespace quenrow;

namespace {

const QString itemPath = QStringLiteral("/StatusNotifierItem");
const QString itemInterface = QStringLiteral("org.kde.StatusNotifierItem");

} // namespace

class TestStatusItemSelector : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // A skip in initTestCase skips the whole class, so no case below has to check for the
        // daemon itself.
        if (!test::PrivateSessionBus::available())
            QSKIP("dbus-daemon is not installed");
        // Offscreen has no XEmbed tray: what a desktop without any tray is like.
        QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
    }

    void watcherAtStartServesTheItemOnTheBus()
    {
        test::PrivateSessionBus bus;
        QVERIFY(bus.start());
        test::TestStatusNotifierWatcher watcher(bus);
        test::FakeNotificationService notifications(bus);
        // Both services must own their names before the selector exists, or it would start out as
        // on a desktop without a tray.
        QVERIFY(watcher.start() && notifications.start());
        // Capture begins before the selector is built, so that lines logged by its constructor are
        // seen too.
        test::LogCapture log;

        StatusItemSelector selector(bus.connect(), [] {});
        // Checked without waiting: with a watcher present, the D-Bus item exists as soon as the
        // constructor returns, and no Qt item is made beside it.
        QVERIFY(selector.sniItem());
        QCOMPARE(selector.current(), selector.sniItem());
        QVERIFY(!selector.qtItem());
        // Registration is a message to the watcher, so it arrives only once the event loop has
        // run. Exactly one is expected, not one for each try.
        QTRY_COMPARE(watcher.registrations.size(), 1);
        // A tray is there: no notice.
        QVERIFY(!log.contains(QStringLiteral("Tray"), StatusItemSelector::noTrayLogLine));

        // Choices from the host's menu come out of the selector.
        QSignalSpy triggered(&selector, &StatusItem::triggered);
        // Emitted by hand in place of a host's click; what is tested is that the selector passes
        // it on once.
        Q_EMIT selector.sniItem()->triggered(QStringLiteral("quit"));
        QCOMPARE(triggered.size(), 1);
    }

    void laterWatcherTakesOverWithTheSameState()
    {
        test::PrivateSessionBus bus;
        QVERIFY(bus.start());
        // No watcher runs yet, so the selector falls back to the Qt item and shows it at once.
        StatusItemSelector selector(bus.connect(), [] {});
        QVERIFY(selector.qtItem());
        QCOMPARE(selector.current(), selector.qtItem());
        QVERIFY(selector.qtItem()->trayIcon()->isVisible());
        // Icon, title and menu are set while only the Qt item is there. The D-Bus item made later
        // must be given all three, so the selector has to remember them.
        selector.setIcon(StatusItem::menuBarIcon);
        selector.setTitle(QStringLiteral(" 5m • Standup"));
        selector.setMenu(StatusMenu(
            {StatusMenuRow::action(QStringLiteral("stop"), QStringLiteral("Stop recording"))}));

        test::TestStatusNotifierWatcher watcher(bus);
        QVERIFY(watcher.start());
        QTRY_COMPARE(watcher.registrations.size(), 1);
        QVERIFY(selector.sniItem());
        QCOMPARE(selector.current(), selector.sniItem());
        // The Qt item stays alive but hidden, so that the user does not see two icons.
        QVERIFY(!selector.qtItem()->trayIcon()->isVisible());

        // The host finds the item under the service name it gave the watcher when it registered.
        test::DBusHost host(bus.connect(), watcher.registrations.first().service);
        // The blank that leads the title is gone on the bus: " 5m • Standup" is read back as "5m •
        // Standup".
        QCOMPARE(host.property(itemPath, itemInterface, QStringLiteral("XAyatanaLabel")).toString(),
                 QStringLiteral("5m • Standup"));
        QCOMPARE(host.property(itemPath, itemInterface, QStringLiteral("IconName")).toString(),
                 QStringLiteral("org.quenrow.Quenrow-symbolic"));
        // Asks for the tree from the root, id 0, to any depth, -1, with no filter on properties.
        const QDBusMessage reply =
            host.call(QStringLiteral("/MenuBar"), QStringLiteral("com.canonical.dbusmenu"),
                      QStringLiteral("GetLayout"), {0, -1, QStringList()});
        DBusMenuLayoutItem layout;
        // Argument 0 is the layout's revision; the layout itself is argument 1 and arrives as a
        // raw D-Bus structure that has to be streamed into the type.
        reply.arguments().at(1).value<QDBusArgument>() >> layout;
        QCOMPARE(layout.children.size(), 1);
        QCOMPARE(layout.children.first().properties.value(QStringLiteral("label")).toString(),
                 QStringLiteral("Stop recording"));

        // Later changes reach the new item only; rows chosen there come out.
        selector.setTitle(QStringLiteral(" 4m • Standup"));
        QCOMPARE(host.property(itemPath, itemInterface, QStringLiteral("XAyatanaLabel")).toString(),
                 QStringLiteral("4m • Standup"));
        QSignalSpy triggered(&selector, &StatusItem::triggered);
        // The hidden Qt item must no longer be heard. Each item emits once, so a count of 1 with
        // the id "stop" shows that just the D-Bus item gets through.
        Q_EMIT selector.qtItem()->triggered(QStringLiteral("stale"));
        Q_EMIT selector.sniItem()->triggered(QStringLiteral("stop"));
        QCOMPARE(triggered.size(), 1);
        QCOMPARE(triggered.first().first().toString(), QStringLiteral("stop"));
    }

    void noTrayIsToldOnce()
    {
        test::PrivateSessionBus bus;
        QVERIFY(bus.start());
        test::FakeNotificationService notifications(bus);
        QVERIFY(notifications.start());
        test::LogCapture log;
        int settingsOpened = 0;

        // The callback stands for opening the settings and merely counts, so a second call would
        // show as 2.
        StatusItemSelector selector(bus.connect(), [&settingsOpened] { ++settingsOpened; });
        QCOMPARE(selector.current(), selector.qtItem());
        QTRY_COMPARE(notifications.notifications.size(), 1);
        QCOMPARE(log.messages(QStringLiteral("Tray")).count(StatusItemSelector::noTrayLogLine), 1);
        const auto notification = notifications.notifications.first();
        QCOMPARE(notification.appName, QStringLiteral("Quenrow"));
        QCOMPARE(notification.summary, QStringLiteral("Quenrow is running without a tray icon"));
        QCOMPARE(notification.body,
                 QStringLiteral("This desktop shows no tray icons. On GNOME, turn on the "
                                "AppIndicator extension to see Quenrow's menu. Click here to "
                                "open Settings."));
        // "default" is the action a server invokes when the notification itself is clicked, so
        // without it the click promised in the text would do nothing.
        QVERIFY(notification.actions.contains(QStringLiteral("default")));

        // Clicking it opens the settings, once, however often the server says so.
        QSignalSpy sent(&notifications, &test::FakeNotificationService::ActionInvoked);
        notifications.invokeAction(notification.id, QStringLiteral("default"));
        QTRY_COMPARE(settingsOpened, 1);
        // Two signals that must be ignored: a repeat for the same notification, and one for an id
        // that is not the selector's.
        notifications.invokeAction(notification.id, QStringLiteral("default"));
        notifications.invokeAction(notification.id + 1, QStringLiteral("default"));
        // A round trip through the same server: its signals before the reply are in.
        test::DBusHost host(bus.connect(), QStringLiteral("org.freedesktop.Notifications"));
        host.call(QStringLiteral("/org/freedesktop/Notifications"),
                  QStringLiteral("org.freedesktop.Notifications"),
                  QStringLiteral("GetCapabilities"));
        // The count is already 1, so a waiting check would pass at once. Pending events are run
        // first to give an unwanted second call its chance.
        QCoreApplication::processEvents();
        QCOMPARE(settingsOpened, 1);
        QCOMPARE(notifications.notifications.size(), 1);
    }

    void noTrayAndNoNotificationServerOnlyLogs()
    {
        test::PrivateSessionBus bus;
        QVERIFY(bus.start());
        test::LogCapture log;
        // The callback fails the test if it is ever run, since no notification can have been
        // shown.
        StatusItemSelector selector(bus.connect(), [] { QFAIL("no notification to click"); });
        // Read with no wait, so the line must have been logged by the time the constructor
        // returns.
        QCOMPARE(log.messages(QStringLiteral("Tray")).count(StatusItemSelector::noTrayLogLine), 1);
        // Still a working item for an XEmbed tray that may start later.
        selector.setTitle(QStringLiteral(" 1m • A"));
        selector.showMessage(QStringLiteral("Update"), QStringLiteral("x"));
        QCOMPARE(selector.current(), selector.qtItem());
    }
};

QTEST_MAIN(TestStatusItemSelector)
#include "tst_StatusItemSelector.moc"
