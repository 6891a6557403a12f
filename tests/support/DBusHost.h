#pragma once

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QVariantList>

#include <chrono>
#include <future>

namespace quenrow::test {

// Runs `work` on a thread of its own while this thread's event loop keeps
// running, so that a blocking D-Bus call can reach an object this thread serves.
template<typename Work>
auto whileServing(Work &&work)
{
    auto result = std::async(std::launch::async, std::forward<Work>(work));
    while (result.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return result.get();
}

// A desktop's tray host as far as a test needs one: calls methods and reads
// properties of another connection's objects through QDBusInterface, and keeps
// the signals it receives.
class DBusHost : public QObject
{
    Q_OBJECT

public:
    DBusHost(const QDBusConnection &connection, const QString &service);

    QDBusConnection connection() const { return m_connection; }
    void setService(const QString &service) { m_service = service; }

    // A blocking call, made while the calling thread keeps serving its objects.
    QDBusMessage call(const QString &path, const QString &interface, const QString &method,
                      const QVariantList &arguments = {});
    // org.freedesktop.DBus.Properties.Get; an invalid variant on an error. A
    // value of a structured type comes as a QDBusArgument.
    QVariant property(const QString &path, const QString &interface, const QString &name);

    // Keeps the signals of this name that the service sends from `path`.
    bool listen(const QString &path, const QString &interface, const QString &name);
    QList<QDBusMessage> caught(const QString &name) const;
    int count(const QString &name) const { return int(caught(name).size()); }

Q_SIGNALS:
    void received(const QString &name);

private Q_SLOTS:
    void record(const QDBusMessage &message);

private:
    QDBusConnection m_connection;
    QString m_service;
    QList<QDBusMessage> m_signals;
};

} // namespace quenrow::test
