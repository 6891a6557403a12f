#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QStringList>

namespace quenrow::test {

class PrivateSessionBus;

// A tray host's watcher on a private bus: owns org.kde.StatusNotifierWatcher,
// keeps every item registration and can leave the bus as a host that quits.
class TestStatusNotifierWatcher : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredItems)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isHostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)

public:
    struct Registration
    {
        QString service; // as the item named it
        QString sender; // the item's connection
    };

    explicit TestStatusNotifierWatcher(PrivateSessionBus &bus, QObject *parent = nullptr);
    ~TestStatusNotifierWatcher() override;

    // Takes the watcher's name; false when another connection has it.
    bool start();
    // Closes the watcher's connection, as a host that quits or crashes (once no
    // copy of connection() is left).
    void stop();
    QDBusConnection connection() const { return m_connection; }

    QList<Registration> registrations;

    QStringList registeredItems() const;
    bool isHostRegistered() const { return true; }
    int protocolVersion() const { return 0; }

public Q_SLOTS:
    Q_SCRIPTABLE void RegisterStatusNotifierItem(const QString &service);
    Q_SCRIPTABLE void RegisterStatusNotifierHost(const QString &service);

Q_SIGNALS:
    Q_SCRIPTABLE void StatusNotifierItemRegistered(const QString &item);
    Q_SCRIPTABLE void StatusNotifierItemUnregistered(const QString &item);
    Q_SCRIPTABLE void StatusNotifierHostRegistered();

    // Test side: an item registered.
    void registered();

private:
    QDBusConnection m_connection;
    bool m_started = false;
};

} // namespace quenrow::test
