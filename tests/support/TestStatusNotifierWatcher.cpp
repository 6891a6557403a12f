/*
 * Plays the tray watcher on a private session bus. start() exports this object and claims the
 * watcher's name, items then register over D-Bus and are kept in a list, and stop() drops the
 * whole connection. The list survives stop(), so a test can still read it afterwards.
 */
#include "TestStatusNotifierWatcher.h"

#include "PrivateSessionBus.h"

#include <QDBusMessage>

namespace quenrow::test {

TestStatusNotifierWatcher::TestStatusNotifierWatcher(PrivateSessionBus &bus, QObject *parent)
    : QObject(parent)
    , m_connection(bus.connect())
{ }

TestStatusNotifierWatcher::~TestStatusNotifierWatcher()
{
    stop();
}

bool TestStatusNotifierWatcher::start()
{
    // The object is exported before the name is requested, so a client that sees the name appear
    // can call the object at once.
    m_started = m_connection.registerObject(QStringLiteral("/StatusNotifierWatcher"), this,
                                            QDBusConnection::ExportScriptableContents
                                                | QDBusConnection::ExportAllProperties)
        && m_connection.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"));
    return m_started;
}

void TestStatusNotifierWatcher::stop()
{
    if (!m_started)
        return;
    m_started = false;
    m_connection.unregisterObject(QStringLiteral("/StatusNotifierWatcher"));
    // The connection closes once no object refers to it any more.
    const QString name = m_connection.name();
    // The member is such a reference itself, so it gives way to an unconnected one. The name had
    // to be read before this.
    m_connection = QDBusConnection(QString());
    QDBusConnection::disconnectFromBus(name);
}

QStringList TestStatusNotifierWatcher::registeredItems() const
{
    QStringList items;
    for (const Registration &registration : registrations)
        items << registration.service;
    return items;
}

void TestStatusNotifierWatcher::RegisterStatusNotifierItem(const QString &service)
{
    // message() is only valid while a D-Bus call is being handled; its service() is the caller's
    // unique connection name.
    registrations.append({service, message().service()});
    Q_EMIT StatusNotifierItemRegistered(service);
    Q_EMIT registered();
}

// Nothing to keep: isHostRegistered() reports a host in any case.
void TestStatusNotifierWatcher::RegisterStatusNotifierHost(const QString &service)
{
    Q_UNUSED(service);
}

} // namespace quenrow::test
