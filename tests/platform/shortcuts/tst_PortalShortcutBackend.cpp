// The portal backend against a fake desktop portal on a private bus.

#include "platform/defaults/UserDefaults.h"
#include "platform/shortcuts/PortalShortcutBackend.h"
#include "platform/shortcuts/ShortcutRegistry.h"
#include "support/IsolatedHome.h"
#include "support/LogCapture.h"
#include "support/PrivateSessionBus.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace quenrow;
using namespace quenrow::test;

namespace {

const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString shortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");

// Answers as xdg-desktop-portal does: a request path at once, the result later as
// a Response signal on that path.
class FakePortal : public QDBusVirtualObject
{
public:
    explicit FakePortal(const QDBusConnection &connection)
        : m_connection(connection)
    { }

    QString introspect(const QString &) const override { return {}; }

    // Returning true tells QtDBus that the call was answered here; on false it sends the caller an
    // error itself. Replies therefore have to be sent by hand before returning true.
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &) override
    {
        const QString member = message.member();
        // Any property of any interface reads as 1. Properties.Get returns a variant, so the
        // number needs the QDBusVariant wrapping.
        if (message.interface() == u"org.freedesktop.DBus.Properties" && member == u"Get") {
            m_connection.send(message.createReply(QVariant::fromValue(QDBusVariant(uint(1)))));
            return true;
        }
        // Close carries no arguments: the session is the object path the call was sent to.
        if (message.interface() == u"org.freedesktop.portal.Session" && member == u"Close") {
            closedSessions << message.path();
            m_connection.send(message.createReply());
            return true;
        }
        if (message.interface() != shortcutsInterface)
            return false;
        // The unique bus name turns into a path element: ":1.42" loses its colon and becomes
        // "1_42", since object paths allow neither colons nor dots.
        const QString sender = message.service().mid(1).replace(u'.', u'_');
        if (member == u"CreateSession") {
            const auto options = qdbus_cast<QVariantMap>(message.arguments().at(0));
            // With sender 1_42 and token t this gives
            // /org/freedesktop/portal/desktop/session/1_42/t. The caller chooses the token, so it
            // can work out the path beforehand.
            const QString session =
                QStringLiteral("%1/session/%2/%3")
                    .arg(portalPath, sender, options.value("session_handle_token").toString());
            sessions << session;
            // Response code 0 means success. The handle travels as a plain string here, while
            // BindShortcuts receives the session as an object path.
            respond(message, sender, options.value("handle_token").toString(), 0,
                    {{QStringLiteral("session_handle"), session}});
            return true;
        }
        if (member == u"BindShortcuts") {
            boundSession = message.arguments().at(0).value<QDBusObjectPath>().path();
            // A call replaces the recorded list, so bound shows the latest request and not the sum
            // of all sessions.
            bound.clear();
            // The shortcuts come as an array of (id, properties) structures with no registered C++
            // type, so they are unpacked by hand. Each begin call needs its matching end before
            // the next element can be read.
            const auto list = message.arguments().at(1).value<QDBusArgument>();
            list.beginArray();
            while (!list.atEnd()) {
                QString id;
                QVariantMap properties;
                list.beginStructure();
                list >> id >> properties;
                list.endStructure();
                bound.insert(id, properties);
            }
            list.endArray();
            // The options sit at index 3, after session, shortcuts and the parent window.
            const auto options = qdbus_cast<QVariantMap>(message.arguments().at(3));
            // Code 1 means the request was cancelled. By now bound and boundSession are filled
            // either way: they record what was asked for, not what was granted.
            respond(message, sender, options.value("handle_token").toString(),
                    declineBinding ? 1 : 0, {});
            return true;
        }
        return false;
    }

    // Emits Activated or Deactivated from the portal's main path. The session is named in the
    // first argument alone, so the receiver has to compare it to tell its own signals from those
    // of others. The timestamp must be a qulonglong to match the signal's D-Bus signature.
    void send(const QString &signal, const QString &id, const QString &session)
    {
        QDBusMessage message = QDBusMessage::createSignal(portalPath, shortcutsInterface, signal);
        message << QVariant::fromValue(QDBusObjectPath(session)) << id << qulonglong(1234)
                << QVariantMap();
        m_connection.send(message);
    }

    QStringList sessions;
    QStringList closedSessions;
    QString boundSession;
    QMap<QString, QVariantMap> bound;
    bool declineBinding = false;

private:
    // Sends the method reply first and the Response signal right behind it on the same connection,
    // which keeps them in that order. A client that subscribed to the request path only after the
    // reply could miss the signal, so it has to derive the path from its own token before calling.
    void respond(const QDBusMessage &call, const QString &sender, const QString &token,
                 uint response, const QVariantMap &results)
    {
        const QString request = QStringLiteral("%1/request/%2/%3").arg(portalPath, sender, token);
        m_connection.send(call.createReply(QVariant::fromValue(QDBusObjectPath(request))));
        QDBusMessage signal = QDBusMessage::createSignal(
            request, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
        signal << response << results;
        m_connection.send(signal);
    }

    QDBusConnection m_connection;
};

const QString alpha = QStringLiteral("alpha");
const QString beta = QStringLiteral("beta");
const QString gammaName = QStringLiteral("gamma");
const Qt::KeyboardModifiers ctrlAltShift =
    Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier;

} // namespace

// Portal and backend live in one process but talk through the bus daemon over two named
// connections. Messages arrive through the event loop, so results are awaited with QTRY_COMPARE or
// a spy. init() opens the connections; each bus test then decides whether startPortal() runs
// before startRegistry(), and cleanup() takes everything down again.
class TestPortalShortcutBackend : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<PrivateSessionBus> m_bus;
    std::unique_ptr<IsolatedHome> m_home;
    std::unique_ptr<UserDefaults> m_defaults;
    std::unique_ptr<ShortcutRegistry> m_registry;
    std::unique_ptr<FakePortal> m_portal;
    // Owned by m_registry. It dangles once cleanup() has reset the registry, until startRegistry()
    // sets it again.
    PortalShortcutBackend *m_backend = nullptr;
    int m_down = 0;
    int m_up = 0;
    int m_gammaDown = 0; // the barrier: a press that does get through

    // The constructor with a name looks up a connection that is already open; init() has to have
    // opened it under the same name.
    static QDBusConnection portalSide() { return QDBusConnection(QStringLiteral("portal")); }
    static QDBusConnection appSide() { return QDBusConnection(QStringLiteral("app")); }

    void startPortal()
    {
        m_portal = std::make_unique<FakePortal>(portalSide());
        // SubPath also routes calls for paths below portalPath to the fake, without which Close on
        // a session path would not reach it.
        QVERIFY(portalSide().registerVirtualObject(portalPath, m_portal.get(),
                                                   QDBusConnection::SubPath));
        // The name is claimed after the object is in place, so a client that finds the service
        // finds the object too.
        QVERIFY(portalSide().registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
    }

    // Declares three names of which two have a default, so two get bound: alpha with modifiers and
    // gamma as a bare key. Handlers and backend are in place before start() begins talking to the
    // portal.
    void startRegistry()
    {
        m_registry = std::make_unique<ShortcutRegistry>(*m_defaults);
        m_registry->declare(alpha, QStringLiteral("Alpha"),
                            QKeyCombination(ctrlAltShift, Qt::Key_W));
        m_registry->declare(beta, QStringLiteral("Beta"), std::nullopt);
        m_registry->declare(gammaName, QStringLiteral("Gamma"), QKeyCombination(Qt::Key_F17));
        m_registry->onKeyDown(alpha, this, [this] { ++m_down; });
        m_registry->onKeyUp(alpha, this, [this] { ++m_up; });
        m_registry->onKeyDown(gammaName, this, [this] { ++m_gammaDown; });
        auto backend = std::make_unique<PortalShortcutBackend>(appSide());
        // The raw pointer is taken before the move, which leaves the local unique_ptr empty.
        m_backend = backend.get();
        m_registry->setBackend(std::move(backend));
        m_backend->start();
    }

private Q_SLOTS:
    void initTestCase()
    {
        // A skip in initTestCase() skips all the test functions, so none of them runs without
        // m_bus.
        if (!PrivateSessionBus::available())
            QSKIP("dbus-daemon is not installed");
        m_bus = std::make_unique<PrivateSessionBus>();
        QVERIFY(m_bus->start());
    }

    void init()
    {
        m_home = std::make_unique<IsolatedHome>();
        m_defaults = std::make_unique<UserDefaults>(m_home->configHome() + "/defaults.json");
        // connectToBus() returns the existing connection when the name is taken, so fresh ones
        // depend on cleanup() having disconnected both.
        QVERIFY(QDBusConnection::connectToBus(m_bus->address(), QStringLiteral("portal"))
                    .isConnected());
        QVERIFY(
            QDBusConnection::connectToBus(m_bus->address(), QStringLiteral("app")).isConnected());
        m_down = 0;
        m_up = 0;
        m_gammaDown = 0;
    }

    void cleanup()
    {
        // The registry goes first because it owns the backend, which uses the app connection, and
        // refers to m_defaults. The fake is unregistered before it is destroyed, and the home
        // directory goes last because the defaults file lies in it.
        m_registry.reset();
        portalSide().unregisterObject(portalPath, QDBusConnection::UnregisterTree);
        QDBusConnection::disconnectFromBus(QStringLiteral("app"));
        // Dropping the connection also gives up the portal's service name, so the next test starts
        // on a bus without one.
        QDBusConnection::disconnectFromBus(QStringLiteral("portal"));
        m_portal.reset();
        m_defaults.reset();
        m_home.reset();
    }

    void withoutAPortalShortcutsAreUnavailable()
    {
        startRegistry();
        // The spy is attached after start(), so the test also relies on the failure being reported
        // later, from the event loop.
        QSignalSpy unavailable(m_backend, &ShortcutBackend::unavailable);
        QVERIFY(unavailable.wait(5000));
        QVERIFY(unavailable.first().first().toString().startsWith("no desktop portal offers them"));
    }

    void bindsAssignedShortcutsAndDeliversPresses()
    {
        startPortal();
        startRegistry();
        // QMap returns its keys sorted, so the order of the request plays no part. The name beta
        // is missing because it has no combination.
        QTRY_COMPARE(m_portal->bound.keys(), (QStringList {alpha, gammaName}));
        // Modifiers are spelled in capitals, while the key is a keysym name. That makes it a
        // lower-case w even with Shift held.
        QCOMPARE(m_portal->bound.value(alpha).value("preferred_trigger").toString(),
                 "CTRL+ALT+SHIFT+w");
        QCOMPARE(m_portal->bound.value(alpha).value("description").toString(), "Alpha");
        QCOMPARE(m_portal->bound.value(gammaName).value("preferred_trigger").toString(), "F17");
        QCOMPARE(m_portal->boundSession, m_portal->sessions.last());

        const QString session = m_portal->boundSession;
        // The second Activated comes without a Deactivated between, as when a held key repeats,
        // and must not count as a new press.
        m_portal->send(QStringLiteral("Activated"), alpha, session);
        m_portal->send(QStringLiteral("Activated"), alpha, session);
        QTRY_COMPARE(m_down, 1);
        m_portal->send(QStringLiteral("Deactivated"), alpha, session);
        QTRY_COMPARE(m_up, 1);
        // Another application's session.
        m_portal->send(QStringLiteral("Activated"), alpha, session + "x");
        // Signals of one sender arrive in order: once the next one is through, so was it.
        m_portal->send(QStringLiteral("Activated"), gammaName, session);
        QTRY_COMPARE(m_gammaDown, 1);
        // Checked after the barrier, this covers both the repeated Activated and the one from the
        // foreign session.
        QCOMPARE(m_down, 1);
    }

    void changedCombinationBindsInANewSession()
    {
        startPortal();
        startRegistry();
        QTRY_COMPARE(m_portal->bound.size(), 2);
        const QString first = m_portal->boundSession;

        m_registry->setCombination(
            beta, QKeyCombination(Qt::ControlModifier | Qt::AltModifier, Qt::Key_K));
        // The count goes from 2 to 3 because the new session binds the full set again, not just
        // the changed name.
        QTRY_COMPARE(m_portal->bound.size(), 3);
        QCOMPARE(m_portal->bound.value(beta).value("preferred_trigger").toString(), "CTRL+ALT+k");
        // Closing the old session is a separate call that may arrive after the new binding, so it
        // is awaited too.
        QTRY_COMPARE(m_portal->closedSessions, QStringList {first});
        QVERIFY(m_portal->boundSession != first);

        // A late signal from the closed session must not fire alpha. The gamma press sent behind
        // it shows when it has been dealt with.
        m_portal->send(QStringLiteral("Activated"), alpha, first);
        m_portal->send(QStringLiteral("Activated"), gammaName, m_portal->boundSession);
        QTRY_COMPARE(m_gammaDown, 1);
        QCOMPARE(m_down, 0);
        m_portal->send(QStringLiteral("Activated"), alpha, m_portal->boundSession);
        QTRY_COMPARE(m_down, 1);
    }

    void declinedBindingIsReported()
    {
        startPortal();
        // The fake reads this flag when BindShortcuts arrives, so it has to be set before the
        // backend starts.
        m_portal->declineBinding = true;
        LogCapture log;
        startRegistry();
        QTRY_COMPARE(m_registry->problem(alpha),
                     std::make_optional(QStringLiteral("the desktop did not accept it")));
        QVERIFY(log.contains(QStringLiteral("GlobalShortcuts"),
                             QStringLiteral("Global shortcut alpha (Ctrl+Alt+Shift+W) is "
                                            "unavailable: the desktop did not accept it")));
    }

    void triggerText_data()
    {
        QTest::addColumn<QKeyCombination>("combination");
        QTest::addColumn<QString>("trigger");
        QTest::newRow("arrow") << QKeyCombination(ctrlAltShift, Qt::Key_Left)
                               << "CTRL+ALT+SHIFT+Left";
        QTest::newRow("super") << QKeyCombination(Qt::MetaModifier, Qt::Key_5) << "LOGO+5";
        // Keysym names differ from Qt's: Page Up is called Prior.
        QTest::newRow("page up") << QKeyCombination(Qt::AltModifier, Qt::Key_PageUp) << "ALT+Prior";
        // An empty text in this table stands for a combination without a trigger; value_or() below
        // maps the missing result to it.
        QTest::newRow("no keysym name here")
            << QKeyCombination(Qt::ControlModifier, Qt::Key_Comma) << QString();
    }

    void triggerText()
    {
        QFETCH(QKeyCombination, combination);
        QFETCH(QString, trigger);
        QCOMPARE(PortalShortcutBackend::triggerText(combination).value_or(QString()), trigger);
    }
};

// A QCoreApplication is enough: D-Bus needs an event loop but no display.
QTEST_GUILESS_MAIN(TestPortalShortcutBackend)
#include "tst_PortalShortcutBackend.moc"
