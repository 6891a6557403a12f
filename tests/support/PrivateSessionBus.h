#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace quenrow::test {

// A D-Bus daemon of the test's own, with no service activation, so a test can
// stand up a fake desktop service without touching the session's bus. Stopped
// when the object goes away.
class PrivateSessionBus
{
public:
    PrivateSessionBus();
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus &) = delete;
    PrivateSessionBus &operator=(const PrivateSessionBus &) = delete;

    static bool available();
    // Starts the daemon and waits for its address.
    bool start();
    QString address() const { return m_address; }
    // A new connection to the bus, closed when the bus object goes away.
    QDBusConnection connect();

    // gnome-keyring's Secret Service on this bus, with a fresh login keyring
    // that is unlocked and the default collection. Waits until it answers.
    static bool secretServiceAvailable();
    bool startSecretService();

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    QProcess m_secretService;
    QString m_address;
    QStringList m_connectionNames;
};

} // namespace quenrow::test
