/*
 * Runs a dbus-daemon as a child process on a socket in a temporary folder and, on request,
 * gnome-keyring's secret service as a client of it. start() has to succeed first, because the
 * address read from the daemon's output is what both connect() and startSecretService() use. The
 * names of the connections made here are kept for the destructor.
 */
#include "PrivateSessionBus.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QThread>

#include <signal.h>
#include <sys/prctl.h>

namespace quenrow::test {

PrivateSessionBus::PrivateSessionBus() = default;

PrivateSessionBus::~PrivateSessionBus()
{
    // Clients go before the daemon they talk to: the keyring, then this process's connections,
    // then the bus. Each process has three seconds to end on SIGTERM before it is killed.
    if (m_secretService.state() != QProcess::NotRunning) {
        m_secretService.terminate();
        if (!m_secretService.waitForFinished(3000))
            m_secretService.kill();
        m_secretService.waitForFinished(1000);
    }
    for (const QString &name : std::as_const(m_connectionNames))
        QDBusConnection::disconnectFromBus(name);
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(3000))
            m_process.kill();
        m_process.waitForFinished(1000);
    }
}

bool PrivateSessionBus::available()
{
    return !QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty();
}

bool PrivateSessionBus::start()
{
    if (!m_dir.isValid())
        return false;
    const QString config = m_dir.filePath(QStringLiteral("bus.conf"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // With unix:dir the daemon picks the socket's name itself, so its address has to be read back.
    // No service folders are listed, hence no activation, and the open policy lets a fake service
    // own whatever name it needs.
    file.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus "
                              "Configuration 1.0//EN\" "
                              "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                              "<busconfig><type>session</type>"
                              "<listen>unix:dir=%1</listen><auth>EXTERNAL</auth>"
                              "<policy context=\"default\"><allow send_destination=\"*\"/>"
                              "<allow receive_sender=\"*\"/><allow own=\"*\"/></policy>"
                              "</busconfig>\n")
                   .arg(m_dir.path())
                   .toUtf8());
    file.close();
    // A test killed on its time limit never runs the destructor: the bus goes
    // with it.
    m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    m_process.start(QStringLiteral("dbus-daemon"),
                    {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                     QStringLiteral("--print-address=1")});
    if (!m_process.waitForStarted(5000))
        return false;
    // A read may bring just part of the address line, so the loop goes on until the newline is
    // there. The ten seconds bound each wait, not the loop as a whole.
    while (!m_process.canReadLine()) {
        if (!m_process.waitForReadyRead(10000))
            return false;
    }
    m_address = QString::fromUtf8(m_process.readLine()).trimmed();
    return !m_address.isEmpty();
}

bool PrivateSessionBus::secretServiceAvailable()
{
    return !QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")).isEmpty();
}

bool PrivateSessionBus::startSecretService()
{
    const QString home = m_dir.filePath(QStringLiteral("keyring"));
    const QString runtime = home + QStringLiteral("/run");
    if (!QDir().mkpath(runtime)
        || !QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
        return false;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Home, data and runtime folders all lie in the temporary folder, which keeps the user's own
    // keyrings out of the test.
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    environment.remove(QStringLiteral("DISPLAY"));
    m_secretService.setProcessEnvironment(environment);
    m_secretService.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // --unlock reads the login keyring's password from standard input and
    // creates that keyring, unlocked, as the default collection.
    m_secretService.start(QStringLiteral("gnome-keyring-daemon"),
                          {QStringLiteral("--foreground"), QStringLiteral("--components=secrets"),
                           QStringLiteral("--unlock")});
    if (!m_secretService.waitForStarted(5000))
        return false;
    m_secretService.write("quenrow-test");
    // Without an event loop here, the bytes only leave when waited for.
    m_secretService.waitForBytesWritten(5000);
    // The password went out without a newline, so the end of input is what marks its end.
    m_secretService.closeWriteChannel();

    QDBusConnection bus = connect();
    QDeadlineTimer deadline(10000);
    // An error reply means the service is not on the bus yet, and the path "/" means that no
    // collection has the alias so far. Both lead to another try after 20 ms.
    while (!deadline.hasExpired()) {
        const QDBusMessage reply = bus.call(
            QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.secrets"),
                                           QStringLiteral("/org/freedesktop/secrets"),
                                           QStringLiteral("org.freedesktop.Secret.Service"),
                                           QStringLiteral("ReadAlias"))
            << QStringLiteral("default"));
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
            && reply.arguments().first().value<QDBusObjectPath>().path() != QLatin1String("/"))
            return true;
        QThread::msleep(20);
    }
    return false;
}

QDBusConnection PrivateSessionBus::connect()
{
    // Qt keeps connections by name for the whole process, and a name used twice would give back
    // the first connection. The counter is therefore shared by all bus objects.
    static int counter = 0;
    const QString name = QStringLiteral("quenrow-test-bus-%1").arg(++counter);
    m_connectionNames << name;
    return QDBusConnection::connectToBus(m_address, name);
}

} // namespace quenrow::test
