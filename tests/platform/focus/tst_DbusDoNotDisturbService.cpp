/*
 * Checks how DbusDoNotDisturbService finds the desktop's Do Not Disturb state: from the
 * notification server's Inhibited property on KDE, from the show-banners setting on GNOME. Fake
 * servers answer on a private bus from a thread of their own, while the GNOME setting comes from a
 * keyfile in an isolated home. Each test probes first and then reads desktop() and isOn(), which
 * has no value when the probe finds nothing. The settings backend and the keyfile are shared by
 * the whole process and must be in place before GIO is first used.
 */
#include "IsolatedHome.h"
#include "PrivateSessionBus.h"
#include "platform/focus/DbusDoNotDisturbService.h"
#include "platform/focus/GnomeNotificationSettings.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QTest>
#include <QThread>

#include <atomic>

using namespace quenrow;

namespace {

// KDE Plasma's notification server as far as Do Not Disturb goes.
class FakeNotificationServer : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
    Q_PROPERTY(bool Inhibited READ inhibited)

public:
    bool inhibited() const { return m_inhibited; }
    // Atomic because the test sets it on the main thread while the serving thread reads it to
    // answer a property request.
    std::atomic<bool> m_inhibited = false;
};

// A notification server without the property, as GNOME Shell's.
class PlainNotificationServer : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
};

// Serves an object from its own thread, so that the blocking reads of the code
// under test on the main thread get their answer.
class ServedObject
{
public:
    // The object moves to its thread before it is registered, so that the first call already finds
    // it there. It must have no parent, as Qt refuses to move a child object. If the service name
    // is taken, the object is not registered either and isRegistered() is false.
    ServedObject(test::PrivateSessionBus &bus, std::unique_ptr<QObject> object)
        : m_object(std::move(object))
        , m_connection(bus.connect())
    {
        m_thread.start();
        m_object->moveToThread(&m_thread);
        m_registered = m_connection.registerService(QStringLiteral("org.freedesktop.Notifications"))
            && m_connection.registerObject(QStringLiteral("/org/freedesktop/Notifications"),
                                           m_object.get(), QDBusConnection::ExportAllProperties);
    }

    // Unregistering first keeps new calls from reaching the object. The thread must then have
    // ended before the members go: the object is deleted from the main thread, and destroying a
    // QThread that still runs aborts the program.
    ~ServedObject()
    {
        m_connection.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
        m_thread.quit();
        m_thread.wait();
    }

    bool isRegistered() const { return m_registered; }

private:
    QThread m_thread;
    std::unique_ptr<QObject> m_object;
    QDBusConnection m_connection;
    bool m_registered = false;
};

bool probe(DoNotDisturbService &service)
{
    return QCoro::waitFor(service.probe());
}

// Writes the file anew with this one key, in the layout GIO's keyfile backend reads: the group is
// the settings path without its outer slashes. The QVERIFY only leaves this helper: the test is
// marked as failed, but its caller runs on.
void writeGnomeSettings(const QString &configHome, bool showBanners)
{
    const QString folder = configHome + QStringLiteral("/glib-2.0/settings");
    QDir().mkpath(folder);
    QFile file(folder + QStringLiteral("/keyfile"));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("[org/gnome/desktop/notifications]\nshow-banners=");
    file.write(showBanners ? "true\n" : "false\n");
}

} // namespace

class TestDbusDoNotDisturbService : public QObject
{
    Q_OBJECT

private:
    // Set up before GIO is first used: it reads its settings backend once.
    test::IsolatedHome m_home;

private Q_SLOTS:
    void initTestCase()
    {
        // Selects the keyfile backend, so that the test neither reads nor changes the user's real
        // desktop settings. Set after GIO's first use it would have no effect.
        qputenv("GSETTINGS_BACKEND", "keyfile");
        writeGnomeSettings(m_home.configHome(), true);
    }

    void kdeInhibitedIsDoNotDisturb()
    {
        test::PrivateSessionBus bus;
        QVERIFY(bus.start());
        auto server = std::make_unique<FakeNotificationServer>();
        // Kept to flip the state once the server has been moved into `served`; valid only as long
        // as `served` lives.
        FakeNotificationServer *state = server.get();
        ServedObject served(bus, std::move(server));
        QVERIFY(served.isRegistered());

        DbusDoNotDisturbService service(bus.connect(), QStringLiteral("KDE"));
        QCOMPARE(service.isOn(), std::nullopt);
        QVERIFY(probe(service));
        QCOMPARE(service.desktop(), DbusDoNotDisturbService::Desktop::kde);
        QCOMPARE(service.isOn(), std::optional(false));
        // No signal announces this change and no event loop runs before the next check, so isOn()
        // has to ask the server again: a value kept from the probe would still be false.
        state->m_inhibited = true;
        QCOMPARE(service.isOn(), std::optional(true));
    }

    void unknownDesktopIsNotSupported_data()
    {
        QTest::addColumn<QString>("currentDesktop");
        QTest::addColumn<bool>("plainServer");
        QTest::newRow("no server, XFCE") << "XFCE" << false;
        QTest::newRow("server without Inhibited, no desktop") << "" << true;
    }

    void unknownDesktopIsNotSupported()
    {
        QFETCH(QString, currentDesktop);
        QFETCH(bool, plainServer);
        test::PrivateSessionBus bus;
        QVERIFY(bus.start());
        std::unique_ptr<ServedObject> served;
        if (plainServer)
            served =
                std::make_unique<ServedObject>(bus, std::make_unique<PlainNotificationServer>());

        DbusDoNotDisturbService service(bus.connect(), currentDesktop);
        QVERIFY(!probe(service));
        QCOMPARE(service.desktop(), DbusDoNotDisturbService::Desktop::none);
        QCOMPARE(service.isOn(), std::nullopt);
    }

    void gnomeShowBannersOffIsDoNotDisturb()
    {
        QVERIFY2(GnomeNotificationSettings().isAvailable(),
                 "GNOME's notification settings schema is not installed");
        test::PrivateSessionBus bus;
        QVERIFY(bus.start());
        // This server lacks Inhibited, so the state can only come from the GNOME setting.
        ServedObject served(bus, std::make_unique<PlainNotificationServer>());

        // The desktop name is a colon-separated list, and GNOME has to be recognised as one entry
        // of it, not as the whole text.
        DbusDoNotDisturbService service(bus.connect(), QStringLiteral("ubuntu:GNOME"));
        QVERIFY(probe(service));
        QCOMPARE(service.desktop(), DbusDoNotDisturbService::Desktop::gnome);
        // The setting is the inverse of the state: show-banners=true means Do Not Disturb is off.
        QCOMPARE(service.isOn(), std::optional(false));
        writeGnomeSettings(m_home.configHome(), false);
        // GIO learns of the rewritten keyfile from a file monitor, which needs time and a running
        // event loop, so the value is polled for.
        QTRY_COMPARE(service.isOn(), std::optional(true));
    }
};

QTEST_GUILESS_MAIN(TestDbusDoNotDisturbService)
#include "tst_DbusDoNotDisturbService.moc"
