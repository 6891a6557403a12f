#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariantMap>

namespace quenrow {

// Tells when the login we run in stops being the active one, as when the user
// switches to another user: logind's Active property of our session. Without
// logind it never signals.
class LoginActivityMonitor : public QObject
{
    Q_OBJECT

public:
    // Finds our session through logind, by our process, then follows it.
    explicit LoginActivityMonitor(const QDBusConnection &systemBus, QObject *parent = nullptr);
    // Follows the session at `sessionPath`.
    LoginActivityMonitor(const QDBusConnection &systemBus, const QString &sessionPath,
                         QObject *parent = nullptr);

    QString sessionPath() const { return m_sessionPath; }

Q_SIGNALS:
    void sessionResignedActive();
    // The session is known and its changes are followed.
    void following();

private Q_SLOTS:
    void handlePropertiesChanged(const QString &interface, const QVariantMap &changed,
                                 const QStringList &invalidated);

private:
    void follow(const QString &sessionPath);

    QDBusConnection m_bus;
    QString m_sessionPath;
};

} // namespace quenrow
