/*
 * Watches our logind session over D-Bus and signals when it stops being active. One constructor
 * asks logind for the session and goes on in a callback, the other is given the path; both lead to
 * follow, which subscribes to property changes. handlePropertiesChanged then picks out the change
 * to inactive.
 */
#include "platform/power/LoginActivityMonitor.h"

#include "base/Logging.h"

#include <QCoreApplication>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

QUENROW_LOGGING_CATEGORY(lcLoginActivity, "LoginActivity")

namespace quenrow {

namespace {
const QString logindService = QStringLiteral("org.freedesktop.login1");
const QString logindSession = QStringLiteral("org.freedesktop.login1.Session");
} // namespace

LoginActivityMonitor::LoginActivityMonitor(const QDBusConnection &systemBus, QObject *parent)
    : QObject(parent)
    , m_bus(systemBus)
{
    if (!m_bus.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(
        logindService, QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("GetSessionByPID"));
    call << quint32(QCoreApplication::applicationPid());
    // The answer arrives through the event loop, after the constructor has returned. As a child of
    // this object the watcher is destroyed with it, so no answer is handled after the monitor is
    // gone.
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        watcher->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> reply = *watcher;
        if (reply.isError()) {
            qCInfo(lcLoginActivity)
                << "no logind session, a switch of user goes unnoticed:" << reply.error().message();
            return;
        }
        follow(reply.value().path());
    });
}

LoginActivityMonitor::LoginActivityMonitor(const QDBusConnection &systemBus,
                                           const QString &sessionPath, QObject *parent)
    : QObject(parent)
    , m_bus(systemBus)
{
    // following() is emitted inside this constructor, before a caller can connect to it; a
    // non-empty sessionPath() shows that it worked.
    follow(sessionPath);
}

void LoginActivityMonitor::follow(const QString &sessionPath)
{
    // Naming the service makes the bus deliver only logind's own signal.
    const bool connected =
        m_bus.connect(logindService, sessionPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                      QStringLiteral("PropertiesChanged"), this,
                      SLOT(handlePropertiesChanged(QString, QVariantMap, QStringList)));
    if (!connected) {
        qCWarning(lcLoginActivity)
            << "cannot follow our logind session:" << m_bus.lastError().message();
        return;
    }
    // Set before the signal, so a receiver can already read it, and left empty when the
    // subscription failed.
    m_sessionPath = sessionPath;
    Q_EMIT following();
}

void LoginActivityMonitor::handlePropertiesChanged(const QString &interface,
                                                   const QVariantMap &changed, const QStringList &)
{
    // PropertiesChanged is shared by all interfaces of the object, so changes to other ones arrive
    // here too.
    if (interface != logindSession)
        return;
    const QVariant active = changed.value(QStringLiteral("Active"));
    // A change without Active gives an invalid QVariant, whose toBool() is also false; the type
    // test keeps it from looking like a switch of user.
    if (active.typeId() == QMetaType::Bool && !active.toBool())
        Q_EMIT sessionResignedActive();
}

} // namespace quenrow
