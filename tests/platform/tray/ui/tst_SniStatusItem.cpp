#include "DBusHost.h"
#include "FakeNotificationService.h"
#include "PrivateSessionBus.h"
#include "TestStatusNotifierWatcher.h"
#include "platform/tray/DBusMenuTypes.h"
#include "platform/tray/ui/SniStatusItem.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusObjectPath>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace quenrow;

namespace {

// Shared by the property reads, method calls and signal subscriptions below, so that they address
// the same object. The menu lives at a path of its own, "/MenuBar".
const QString itemPath = QStringLiteral("/StatusNotifierItem");
const QString itemInterface = QStringLiteral("org.kde.StatusNotifierItem");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

// A private bus with a tray watcher and a notification server, the item on a
// connection of its own and a host reading it from another.
struct Fixture
{
    // Members are destroyed in reverse order: the host first, then the item, the two services, and
    // the bus last. Keep the bus at the top, so that it outlives what is connected to it.
    test::PrivateSessionBus bus;
    std::unique_ptr<test::TestStatusNotifierWatcher> watcher;
    std::unique_ptr<test::FakeNotificationService> notifications;
    std::unique_ptr<SniStatusItem> item;
    std::unique_ptr<test::DBusHost> host;

    // Brings the parts up in the order they depend on each other and returns false at the first
    // that fails, leaving later members null. Tests therefore have to check the result before
    // using them.
    bool start()
    {
        if (!bus.start())
            return false;
        watcher = std::make_unique<test::TestStatusNotifierWatcher>(bus);
        notifications = std::make_unique<test::FakeNotificationService>(bus);
        if (!watcher->start() || !notifications->start())
            return false;
        // The watcher is already running by now, so the item can find it when it starts. The case
        // of a watcher that appears later has its own test.
        item = std::make_unique<SniStatusItem>(bus.connect());
        if (!item->start())
            return false;
        // The host needs the item's service name, so it can only be made after the item has
        // started.
        host = std::make_unique<test::DBusHost>(bus.connect(), item->serviceName());
        // Subscribes before any test changes the item, since a signal sent earlier would not be
        // counted. The chain stops at the first subscription that fails.
        return host->listen(itemPath, itemInterface, QStringLiteral("XAyatanaNewLabel"))
            && host->listen(itemPath, itemInterface, QStringLiteral("NewIcon"))
            && host->listen(itemPath, itemInterface, QStringLiteral("NewToolTip"))
            && host->listen(itemPath, propertiesInterface, QStringLiteral("PropertiesChanged"));
    }

    QVariant property(const QString &name) { return host->property(itemPath, itemInterface, name); }

    SniToolTip toolTip()
    {
        SniToolTip toolTip;
        // A structured value comes over the bus as a QDBusArgument, still to be decoded; the
        // stream operator unpacks it into the struct.
        property(QStringLiteral("ToolTip")).value<QDBusArgument>() >> toolTip;
        return toolTip;
    }
};

QVariantMap changedProperties(const QDBusMessage &signal)
{
    // The arguments of PropertiesChanged are the interface name, the map of changed values and the
    // list of invalidated names, so the map is at index 1.
    return qdbus_cast<QVariantMap>(signal.arguments().at(1));
}

} // namespace

class TestSniStatusItem : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Skipping in initTestCase skips the whole class, so a machine without the daemon reports
        // a skip and not a row of failures.
        if (!test::PrivateSessionBus::available())
            QSKIP("dbus-daemon is not installed");
    }

    void registersAndReadsBack()
    {
        Fixture f;
        QVERIFY(f.start());
        f.item->setIcon(StatusItem::menuBarIcon);
        // Registration is a message to another connection and has not necessarily arrived when
        // start returns, hence the wait.
        QTRY_COMPARE(f.watcher->registrations.size(), 1);
        QCOMPARE(f.watcher->registrations.first().service, f.item->serviceName());
        QVERIFY(f.item->serviceName().startsWith(QStringLiteral("org.kde.StatusNotifierItem-")));

        QCOMPARE(f.property(QStringLiteral("Id")).toString(),
                 QStringLiteral("org.quenrow.Quenrow"));
        QCOMPARE(f.property(QStringLiteral("Category")).toString(),
                 QStringLiteral("ApplicationStatus"));
        QCOMPARE(f.property(QStringLiteral("Status")).toString(), QStringLiteral("Active"));
        QCOMPARE(f.property(QStringLiteral("Title")).toString(), QStringLiteral("Quenrow"));
        QCOMPARE(f.property(QStringLiteral("ItemIsMenu")).toBool(), true);
        QCOMPARE(f.property(QStringLiteral("Menu")).value<QDBusObjectPath>().path(),
                 QStringLiteral("/MenuBar"));
        QCOMPARE(f.property(QStringLiteral("IconName")).toString(),
                 QStringLiteral("org.quenrow.Quenrow-symbolic"));
        QVERIFY(!f.property(QStringLiteral("IconThemePath")).toString().isEmpty());

        SniIconPixmapList pixmaps;
        f.property(QStringLiteral("IconPixmap")).value<QDBusArgument>() >> pixmaps;
        // Four sizes are expected, all square and between 16 and 48 pixels wide, with four bytes
        // to a pixel: an image 16 wide has 16 * 16 * 4 = 1024 bytes.
        QCOMPARE(pixmaps.size(), 4);
        for (const SniIconPixmap &pixmap : pixmaps) {
            QVERIFY(pixmap.width >= 16 && pixmap.width <= 48);
            QCOMPARE(pixmap.height, pixmap.width);
            QCOMPARE(pixmap.bytes.size(), qsizetype(pixmap.width) * pixmap.height * 4);
        }
        // Network byte order: alpha first. Some pixel is fully drawn, some untouched.
        bool opaque = false;
        bool clear = false;
        const QByteArray &bytes = pixmaps.last().bytes;
        // Steps one pixel, or four bytes, at a time, so byte i is the alpha value. Finding both
        // kinds of pixel rules out an image that is blank or filled solid; in another byte order
        // the first test would look at a colour channel.
        for (qsizetype i = 0; i < bytes.size(); i += 4) {
            opaque = opaque || uchar(bytes.at(i)) == 0xff;
            clear = clear || bytes.mid(i, 4) == QByteArray(4, '\0');
        }
        QVERIFY(opaque && clear);

        f.item->setToolTip({QStringLiteral("Next: Standup at 9:00 AM")});
        QTRY_COMPARE(f.host->count(QStringLiteral("NewToolTip")), 1);
        // The signal carries no text, so the host reads the property again, as a panel does. No
        // title has been set, and the line given is the whole description.
        const SniToolTip toolTip = f.toolTip();
        QCOMPARE(toolTip.title, QStringLiteral("Quenrow"));
        QCOMPARE(toolTip.description, QStringLiteral("Next: Standup at 9:00 AM"));

        // No icon: neither a name nor images.
        f.item->setIcon(QString());
        // Two in total: one for the icon set at the start of the test and one for its removal.
        QTRY_COMPARE(f.host->count(QStringLiteral("NewIcon")), 2);
        QCOMPARE(f.property(QStringLiteral("IconName")).toString(), QString());
        // The list still holds the four images read before, so finding it empty shows that the
        // empty array was really read into it.
        f.property(QStringLiteral("IconPixmap")).value<QDBusArgument>() >> pixmaps;
        QVERIFY(pixmaps.isEmpty());

        // The host's clicks do nothing and fail nothing.
        for (const QString &method : {QStringLiteral("Activate"), QStringLiteral("ContextMenu"),
                                      QStringLiteral("SecondaryActivate")})
            QCOMPARE(f.host->call(itemPath, itemInterface, method, {10, 10}).type(),
                     QDBusMessage::ReplyMessage);
    }

    // Follows one title through the places a host may read it: the label signal, the two
    // properties, PropertiesChanged and the tooltip. The label drops the title's leading space.
    void labelFollowsTheTitle()
    {
        Fixture f;
        QVERIFY(f.start());

        // PropertiesChanged goes last: once it is in, so is everything before it.
        f.item->setTitle(QStringLiteral(" 5m • Standup"));
        QTRY_COMPARE(f.host->count(QStringLiteral("PropertiesChanged")), 1);
        QCOMPARE(f.host->count(QStringLiteral("XAyatanaNewLabel")), 1);
        // The second argument is the guide, a sample text by which a host can reserve width. It is
        // the label with its digits turned to 0, so "5m" gives "0m".
        QCOMPARE(f.host->caught(QStringLiteral("XAyatanaNewLabel")).first().arguments(),
                 QVariantList({QStringLiteral("5m • Standup"), QStringLiteral("0m • Standup")}));
        QCOMPARE(f.property(QStringLiteral("XAyatanaLabel")).toString(),
                 QStringLiteral("5m • Standup"));
        QCOMPARE(f.property(QStringLiteral("XAyatanaLabelGuide")).toString(),
                 QStringLiteral("0m • Standup"));
        const QVariantMap changed =
            changedProperties(f.host->caught(QStringLiteral("PropertiesChanged")).first());
        QCOMPARE(changed.value(QStringLiteral("XAyatanaLabel")).toString(),
                 QStringLiteral("5m • Standup"));
        QCOMPARE(changed.value(QStringLiteral("XAyatanaLabelGuide")).toString(),
                 QStringLiteral("0m • Standup"));
        // Hosts without labels show the countdown in the tooltip.
        QCOMPARE(f.toolTip().description, QStringLiteral("5m • Standup"));

        // The same title again sends nothing; "" clears the label.
        f.item->setTitle(QStringLiteral(" 5m • Standup"));
        // Two calls but only one more signal: had the repeated title been sent as well, the counts
        // below would reach 3.
        f.item->setTitle(QString());
        QTRY_COMPARE(f.host->count(QStringLiteral("PropertiesChanged")), 2);
        QCOMPARE(f.host->count(QStringLiteral("XAyatanaNewLabel")), 2);
        QCOMPARE(f.host->caught(QStringLiteral("XAyatanaNewLabel")).last().arguments(),
                 QVariantList({QString(), QString()}));
        // An empty title clears the label, the guide and the tooltip's description together, so no
        // stale countdown stays in the panel.
        QCOMPARE(f.property(QStringLiteral("XAyatanaLabel")).toString(), QString());
        QCOMPARE(f.toolTip().description, QString());

        // The guide keeps the label's length while the digits tick.
        for (const QString &title : {QStringLiteral(" 12m • A"), QStringLiteral(" 9m • A")}) {
            f.item->setTitle(title);
            // Reading the count after setTitle relies on the signal reaching the host only later,
            // once the waiting macro lets events run.
            const int before = f.host->count(QStringLiteral("XAyatanaNewLabel"));
            QTRY_COMPARE(f.host->count(QStringLiteral("XAyatanaNewLabel")), before + 1);
            const QVariantList arguments =
                f.host->caught(QStringLiteral("XAyatanaNewLabel")).last().arguments();
            // For " 12m • A" the label is "12m • A", seven characters, and the guide has seven
            // too. For " 9m • A" both have six, and the 9 must not show up in the guide.
            QCOMPARE(arguments.at(0).toString(), title.mid(1));
            QCOMPARE(arguments.at(1).toString().size(), arguments.at(0).toString().size());
            QVERIFY(!arguments.at(1).toString().contains(u'9'));
        }
    }

    // A panel can restart while the application runs. The item has to notice the new owner of the
    // watcher's name and register with it by itself, exactly once.
    void registersAgainWithANewWatcher()
    {
        Fixture f;
        QVERIFY(f.start());
        QTRY_COMPARE(f.watcher->registrations.size(), 1);

        // The host quits: its watcher's connection closes; a new host starts.
        f.watcher->stop();
        test::TestStatusNotifierWatcher next(f.bus);
        // Closing a connection takes effect on the bus a little later. The new watcher may claim
        // the name only when the old one has lost it, so the test waits for that.
        QTRY_VERIFY(
            !next.connection().interface()->isServiceRegistered(SniStatusItem::watcherService));
        QVERIFY(next.start());
        QTRY_COMPARE(next.registrations.size(), 1);
        QCOMPARE(next.registrations.first().service, f.item->serviceName());
        // A round trip to the item: any second registration would have come first.
        QCOMPARE(f.property(QStringLiteral("Id")).toString(),
                 QStringLiteral("org.quenrow.Quenrow"));
        QCOMPARE(next.registrations.size(), 1);
        // The stopped watcher's record stays at its single registration, so the new one went only
        // to the new watcher.
        QCOMPARE(f.watcher->registrations.size(), 1);
    }

    void messagesGoToTheNotificationServer()
    {
        Fixture f;
        QVERIFY(f.start());
        // Messages go to the desktop's notification service and not through the tray item's own
        // interface. The checks below read what the service received, including the name and icon
        // that the item adds itself.
        f.item->showMessage(QStringLiteral("Update"), QStringLiteral("x"));
        QTRY_COMPARE(f.notifications->notifications.size(), 1);
        const auto &notification = f.notifications->notifications.first();
        QCOMPARE(notification.appName, QStringLiteral("Quenrow"));
        QCOMPARE(notification.summary, QStringLiteral("Update"));
        QCOMPARE(notification.body, QStringLiteral("x"));
        QCOMPARE(notification.appIcon, QStringLiteral("org.quenrow.Quenrow"));
        QCOMPARE(notification.timeout, 10000);
    }

    // Takes a row through the whole menu protocol: the host fetches the layout, reports the menu
    // as opened, and clicks the row by the number it found there. The application must get back
    // the row's own string id.
    void menuRowsComeBackAsTriggers()
    {
        Fixture f;
        QVERIFY(f.start());
        f.item->setMenu(StatusMenu(
            {StatusMenuRow::action(QStringLiteral("stop"), QStringLiteral("Stop recording"))}));
        // The spies are in place before the host's first call, so a signal sent by merely fetching
        // the layout would be counted too.
        QSignalSpy triggered(f.item.get(), &StatusItem::triggered);
        QSignalSpy shown(f.item.get(), &StatusItem::menuAboutToShow);

        // Arguments of GetLayout: parent 0 is the root, depth -1 asks for the whole tree, and an
        // empty list asks for all properties. The reply holds a revision number first and the
        // layout second, which is why index 1 is read.
        const QDBusMessage reply =
            f.host->call(QStringLiteral("/MenuBar"), QStringLiteral("com.canonical.dbusmenu"),
                         QStringLiteral("GetLayout"), {0, -1, QStringList()});
        DBusMenuLayoutItem layout;
        reply.arguments().at(1).value<QDBusArgument>() >> layout;
        QCOMPARE(layout.children.size(), 1);
        // The Event call takes its data as a D-Bus variant, so the value is wrapped; a bare int
        // would give the call a different signature.
        const QVariant noData = QVariant::fromValue(QDBusVariant(0));
        f.host->call(QStringLiteral("/MenuBar"), QStringLiteral("com.canonical.dbusmenu"),
                     QStringLiteral("Event"), {0, QStringLiteral("opened"), noData, uint(0)});
        // The id comes from the layout just read. The numbers are the item's own choice, so a host
        // must not assume them.
        f.host->call(QStringLiteral("/MenuBar"), QStringLiteral("com.canonical.dbusmenu"),
                     QStringLiteral("Event"),
                     {layout.children.first().id, QStringLiteral("clicked"), noData, uint(0)});
        QTRY_COMPARE(triggered.size(), 1);
        QCOMPARE(triggered.first().first().toString(), QStringLiteral("stop"));
        // One opening, one signal: neither the layout request nor the click counts as another.
        QCOMPARE(shown.size(), 1);
    }
};

QTEST_MAIN(TestSniStatusItem)
#include "tst_SniStatusItem.moc"
