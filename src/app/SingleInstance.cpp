#include "app/SingleInstance.h"

#include "BuildInfo.h"
#include "base/JsonWriter.h"
#include "platform/paths/XdgPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>

namespace quenrow {

namespace {
// Arguments are a few URLs; anything bigger is not from us.
constexpr qint64 maxMessageBytes = 64 * 1024;
} // namespace

SingleInstance::SingleInstance(const QString &socketPath, QObject *parent)
    : QObject(parent)
    , m_socketPath(socketPath)
{ }

SingleInstance::~SingleInstance() = default;

QString SingleInstance::defaultSocketPath()
{
    return XdgPaths::runtimeDir() + u'/' + QString::fromLatin1(BuildInfo::applicationId);
}

bool SingleInstance::handOff(const QString &socketPath, const QStringList &arguments, int timeoutMs)
{
    // The common case, no running instance, costs no socket setup at launch.
    if (!QFileInfo::exists(socketPath))
        return false;
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    socket.write(JsonWriter::compact(QJsonArray::fromStringList(arguments)) + '\n');
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    // The running instance closes the connection once it has read the message.
    socket.waitForDisconnected(timeoutMs);
    return true;
}

bool SingleInstance::listen()
{
    const QString folder = QFileInfo(m_socketPath).absolutePath();
    if (!QDir().mkpath(folder))
        return false;
    // The fallback runtime folder in /tmp must be ours alone.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_socketPath)) {
        // No one answered handOff, so a socket file here was left by a dead process.
        QLocalServer::removeServer(m_socketPath);
        if (!m_server->listen(m_socketPath))
            return false;
    }
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::acceptConnection);
    return true;
}

void SingleInstance::acceptConnection()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > maxMessageBytes)
                    socket->abort();
                return;
            }
            const QByteArray line = socket->readLine(maxMessageBytes);
            socket->disconnectFromServer();
            const QJsonDocument document = QJsonDocument::fromJson(line);
            if (!document.isArray())
                return;
            QStringList arguments;
            for (const QJsonValue &value : document.array())
                arguments << value.toString();
            Q_EMIT argumentsReceived(arguments);
        });
    }
}

} // namespace quenrow
