/*
 * Plays the client side of D-Bus for a test. Calls run on a worker thread through whileServing()
 * while the calling thread keeps processing events, so the called object may live in that same
 * thread. Property reads go through the same path, and subscribed signals end up in one list that
 * is filtered by member name.
 */
#include "DBusHost.h"

#include <QDBusInterface>
#include <QDBusVariant>

namespace quenrow::test {

DBusHost::DBusHost(const QDBusConnection &connection, const QString &service)
    : m_connection(connection)
    , m_service(service)
{ }

QDBusMessage DBusHost::call(const QString &path, const QString &interface, const QString &method,
                            const QVariantList &arguments)
{
    return whileServing([&] {
        // Built inside the worker too, because creating the interface can itself block on
        // introspecting the remote object.
        QDBusInterface remote(m_service, path, interface, m_connection);
        return remote.callWithArgumentList(QDBus::Block, method, arguments);
    });
}

QVariant DBusHost::property(const QString &path, const QString &interface, const QString &name)
{
    const QDBusMessage reply = call(path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                    QStringLiteral("Get"), {interface, name});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    // Get wraps the value in a D-Bus variant, so it is unwrapped once more here.
    return reply.arguments().first().value<QDBusVariant>().variant();
}

bool DBusHost::listen(const QString &path, const QString &interface, const QString &name)
{
    return m_connection.connect(m_service, path, interface, name, this, SLOT(record(QDBusMessage)));
}

QList<QDBusMessage> DBusHost::caught(const QString &name) const
{
    QList<QDBusMessage> matching;
    for (const QDBusMessage &message : m_signals) {
        if (message.member() == name)
            matching.append(message);
    }
    return matching;
}

void DBusHost::record(const QDBusMessage &message)
{
    m_signals.append(message);
    Q_EMIT received(message.member());
}

} // namespace quenrow::test
