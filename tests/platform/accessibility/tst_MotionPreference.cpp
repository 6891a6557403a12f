// The motion preference against a fake desktop portal on a private bus.

#include "platform/accessibility/MotionPreference.h"
#include "support/PrivateSessionBus.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace quenrow;
using namespace quenrow::test;

namespace {

const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");

using Settings = QMap<QString, QVariantMap>;

// Answers ReadAll with the settings it holds, as xdg-desktop-portal does.
class FakeSettingsPortal : public QDBusVirtualObject
{
public:
    // Maps a group name to the keys and values in it. The reply is built from this map when the
    // call arrives, so a test fills it before it lets the event loop run.
    Settings settings;
    // The groups named by the latest ReadAll call; the next call overwrites them.
    QStringList askedFor;

    QString introspect(const QString &) const override { return {}; }

    // On false Qt itself replies with a D-Bus error, so a caller that uses another interface or
    // method sees a failure and not an empty result.
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        if (message.interface() != settingsInterface || message.member() != u"ReadAll")
            return false;
        askedFor = message.arguments().value(0).toStringList();
        QDBusArgument groups;
        // The element types are given up front, so a reply without a single matching group is
        // still a correctly typed empty map.
        groups.beginMap(QMetaType::fromType<QString>(), QMetaType::fromType<QVariantMap>());
        for (auto it = settings.cbegin(); it != settings.cend(); ++it) {
            // Only whole group names match. A group that is held but not asked for is left out, so
            // a row expecting true also proves that its group was named in the call.
            if (!askedFor.contains(it.key()))
                continue;
            groups.beginMapEntry();
            groups << it.key() << it.value();
            groups.endMapEntry();
        }
        groups.endMap();
        connection.send(message.createReply(QVariant::fromValue(groups)));
        return true;
    }
};

} // namespace

// Each test gets its own bus with two connections, one acting as the desktop and one handed to
// MotionPreference. A test fills the fake's settings, calls startPortal(), constructs the
// preference and then waits, because replies and signals need the event loop.
class TestMotionPreference : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<PrivateSessionBus> m_bus;
    std::unique_ptr<FakeSettingsPortal> m_portal;

    // Looks up the connection that init() opened under this name. This constructor opens nothing:
    // an unknown name gives a disconnected object.
    QDBusConnection portalSide() { return QDBusConnection(QStringLiteral("portal")); }
    QDBusConnection appSide() { return QDBusConnection(QStringLiteral("app")); }

    // The object is registered before the service name, so whoever finds the name on the bus also
    // finds something answering at the path.
    void startPortal()
    {
        QVERIFY(portalSide().registerVirtualObject(portalPath, m_portal.get(),
                                                   QDBusConnection::SingleNode));
        QVERIFY(portalSide().registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
    }

    void emitChange(const QString &group, const QString &key, const QVariant &value)
    {
        QDBusMessage signal = QDBusMessage::createSignal(portalPath, settingsInterface,
                                                         QStringLiteral("SettingChanged"));
        // The wrapper sends the value as a D-Bus variant. Without it a false would travel as a
        // plain boolean, and the signal's signature would be ssb instead of ssv.
        signal << group << key << QVariant::fromValue(QDBusVariant(value));
        QVERIFY(portalSide().send(signal));
    }

private Q_SLOTS:
    void init()
    {
        if (!PrivateSessionBus::available())
            QSKIP("dbus-daemon is not installed");
        m_bus = std::make_unique<PrivateSessionBus>();
        QVERIFY(m_bus->start());
        // Connection names are process-wide, and a name still in use gives back its old
        // connection. cleanup() must therefore drop both, or the next test would talk to a bus
        // that is gone.
        QVERIFY(QDBusConnection::connectToBus(m_bus->address(), QStringLiteral("portal"))
                    .isConnected());
        QVERIFY(
            QDBusConnection::connectToBus(m_bus->address(), QStringLiteral("app")).isConnected());
        // Stays off the bus until startPortal() registers it, which the test without a portal
        // relies on.
        m_portal = std::make_unique<FakeSettingsPortal>();
    }

    // The connections close first, while the bus still runs and the object registered on one of
    // them still exists.
    void cleanup()
    {
        QDBusConnection::disconnectFromBus(QStringLiteral("app"));
        QDBusConnection::disconnectFromBus(QStringLiteral("portal"));
        m_portal.reset();
        m_bus.reset();
    }

    void readsTheDesktopsSetting_data()
    {
        QTest::addColumn<QString>("group");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<bool>("reduce");

        const QString appearance = QStringLiteral("org.freedesktop.appearance");
        const QString gnome = QStringLiteral("org.gnome.desktop.interface");
        const QString kde = QStringLiteral("org.kde.kdeglobals.KDE");
        QTest::newRow("portal: reduced") << appearance << "reduced-motion" << QVariant(1u) << true;
        QTest::newRow("portal: no preference")
            << appearance << "reduced-motion" << QVariant(0u) << false;
        // This key has the opposite sense of the portal's: it says whether animations run, so
        // false means reduce.
        QTest::newRow("GNOME: animations off")
            << gnome << "enable-animations" << QVariant(false) << true;
        QTest::newRow("GNOME: animations on")
            << gnome << "enable-animations" << QVariant(true) << false;
        QTest::newRow("KDE: instant") << kde << "AnimationDurationFactor" << QVariant(0.0) << true;
        QTest::newRow("KDE: instant, as text")
            << kde << "AnimationDurationFactor" << QVariant(QStringLiteral("0")) << true;
        QTest::newRow("KDE: normal speed")
            << kde << "AnimationDurationFactor" << QVariant(1.0) << false;
        // Qt's text-to-number conversion returns 0 on failure, the same number as the instant
        // rows. This row passes only if a failed conversion is told apart from a real zero.
        QTest::newRow("KDE: unreadable")
            << kde << "AnimationDurationFactor" << QVariant(QStringLiteral("fast")) << false;
        // Same group and same false as the row with animations off, so only the key can make the
        // difference.
        QTest::newRow("another key") << gnome << "cursor-blink" << QVariant(false) << false;
    }

    void readsTheDesktopsSetting()
    {
        QFETCH(QString, group);
        QFETCH(QString, key);
        QFETCH(QVariant, value);
        QFETCH(bool, reduce);

        m_portal->settings[group][key] = value;
        startPortal();
        MotionPreference preference(appSide());
        // The spies are attached after construction, so both signals must come from the event
        // loop. One emitted inside the constructor would be missed and wait() would time out.
        QSignalSpy changed(&preference, &MotionPreference::reduceMotionChanged);
        QSignalSpy read(&preference, &MotionPreference::settingsRead);
        QVERIFY(read.wait());
        // All three desktops' groups must be named in a single call, since askedFor holds just the
        // latest one.
        QCOMPARE(m_portal->askedFor.size(), 3);
        QCOMPARE(preference.reduceMotion(), reduce);
        // The preference starts at false, so a setting that confirms false must not announce a
        // change.
        QCOMPARE(changed.size(), reduce ? 1 : 0);
    }

    // emitChange() leaves the fake's stored settings alone. They say true throughout, so the
    // preference has to take the value from the signal; reading the settings again would never
    // turn reduction on.
    void followsChanges()
    {
        m_portal->settings[QStringLiteral("org.gnome.desktop.interface")]
                          [QStringLiteral("enable-animations")] = true;
        startPortal();
        MotionPreference preference(appSide());
        QSignalSpy changed(&preference, &MotionPreference::reduceMotionChanged);
        QSignalSpy read(&preference, &MotionPreference::settingsRead);
        QVERIFY(read.wait());
        QVERIFY(!preference.reduceMotion());

        emitChange(QStringLiteral("org.gnome.desktop.interface"),
                   QStringLiteral("enable-animations"), false);
        QTRY_COMPARE(changed.size(), 1);
        QCOMPARE(changed.first().first().toBool(), true);
        QVERIFY(preference.reduceMotion());

        emitChange(QStringLiteral("org.gnome.desktop.interface"),
                   QStringLiteral("enable-animations"), true);
        // The spy keeps counting from the first change, hence 2 here.
        QTRY_COMPARE(changed.size(), 2);
        QVERIFY(!preference.reduceMotion());
    }

    // settingsRead has to come after a failed read as well, or whoever waits for it would get no
    // answer.
    void withoutAPortalMotionStaysOn()
    {
        MotionPreference preference(appSide());
        QSignalSpy read(&preference, &MotionPreference::settingsRead);
        QVERIFY(read.wait()); // the bus answers that no portal runs
        QVERIFY(!preference.reduceMotion());
        // No connection has this name, so the object is disconnected. Only the value right after
        // construction is checked, without waiting for a signal.
        MotionPreference nowhere(QDBusConnection(QStringLiteral("not connected")));
        QVERIFY(!nowhere.reduceMotion());
    }
};

QTEST_GUILESS_MAIN(TestMotionPreference)
#include "tst_MotionPreference.moc"
