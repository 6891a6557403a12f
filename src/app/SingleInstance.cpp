#include "app/SingleInstance.h"

#include "BuildInfo.h"
#include "base/JsonWriter.h"
#include "base/Logging.h"
#include "platform/paths/PrivateFolder.h"
#include "platform/paths/XdgPaths.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quenrow {

QUENROW_LOGGING_CATEGORY(lcSingleInstance, "SingleInstance")

namespace {

// The largest hand-over a sender that keeps to bound() can write: every byte of
// every argument escaped as \u00XX, quotes and commas, brackets and the newline.
constexpr qint64 maxMessageBytes =
    SingleInstance::maxArguments * (6 * qint64(SingleInstance::maxArgumentBytes) + 3) + 3;

void logCut()
{
    qCWarning(lcSingleInstance).noquote()
        << QStringLiteral("Cut the launch arguments handed over to %1, each at most %2 bytes")
               .arg(SingleInstance::maxArguments)
               .arg(SingleInstance::maxArgumentBytes);
}

// The user id of the process at the other end of a connected local socket.
std::optional<uid_t> peerUid(const QLocalSocket &socket)
{
    ucred credentials {};
    socklen_t length = sizeof credentials;
    if (::getsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials, &length)
        != 0)
        return std::nullopt;
    return credentials.uid;
}

bool peerIsThisUser(const QLocalSocket &socket)
{
    return peerUid(socket) == ::geteuid();
}

// A socket file of another user is never replaced, connected to or trusted.
QString socketProblem(const QString &socketPath)
{
    struct stat info
    { };
    if (::lstat(QFile::encodeName(socketPath).constData(), &info) != 0)
        return {};
    if (info.st_uid != ::geteuid())
        return QStringLiteral("%1 belongs to another user").arg(socketPath);
    return {};
}

QString unsafe(const QString &problem)
{
    return problem + QStringLiteral("; refusing to use it for the single-instance socket");
}

} // namespace

bool SingleInstance::bound(QStringList &arguments)
{
    bool cut = false;
    if (arguments.size() > maxArguments) {
        arguments.resize(maxArguments);
        cut = true;
    }
    for (QString &argument : arguments) {
        const QByteArray utf8 = argument.toUtf8();
        if (utf8.size() <= maxArgumentBytes)
            continue;
        qsizetype end = maxArgumentBytes;
        // Back off to the start of the character the limit falls into.
        while (end > 0 && (uchar(utf8[end]) & 0xC0) == 0x80)
            --end;
        argument = QString::fromUtf8(utf8.left(end));
        cut = true;
    }
    return cut;
}

SingleInstance::SingleInstance(const QString &socketPath, QObject *parent)
    : QObject(parent)
    , m_socketPath(socketPath)
{ }

SingleInstance::~SingleInstance() = default;

QString SingleInstance::defaultSocketPath()
{
    return XdgPaths::runtimeDir() + u'/' + QString::fromLatin1(BuildInfo::applicationId);
}

Result<bool, QString> SingleInstance::handOff(const QString &socketPath,
                                              const QStringList &arguments, int timeoutMs)
{
    // The common case, no running instance, costs no socket setup at launch.
    const QString folder = QFileInfo(socketPath).absolutePath();
    if (!QFileInfo::exists(folder))
        return false;
    if (QString problem = PrivateFolder::problem(folder); !problem.isEmpty())
        return Failure {unsafe(problem)};
    if (!QFileInfo::exists(socketPath))
        return false;
    if (QString problem = socketProblem(socketPath); !problem.isEmpty())
        return Failure {unsafe(problem)};
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    if (!peerIsThisUser(socket)) {
        socket.abort();
        return Failure {
            unsafe(QStringLiteral("%1 is answered by another user's process").arg(socketPath))};
    }
    QStringList handed = arguments;
    if (bound(handed))
        logCut();
    socket.write(JsonWriter::compact(QJsonArray::fromStringList(handed)) + '\n');
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    // The running instance closes the connection once it has read the message.
    socket.waitForDisconnected(timeoutMs);
    return true;
}

Result<bool, QString> SingleInstance::listen()
{
    const QString folder = QFileInfo(m_socketPath).absolutePath();
    // Only a missing folder is created (closed to others); an existing one is
    // never loosened or taken over, only checked.
    if (!QFileInfo::exists(folder)) {
        if (const std::error_code error = PrivateFolder::ensure(folder)) {
            qCWarning(lcSingleInstance).noquote()
                << "Could not create" << folder
                << "(" + QString::fromStdString(error.message()) + ")";
            return false;
        }
    }
    if (QString problem = PrivateFolder::problem(folder); !problem.isEmpty())
        return Failure {unsafe(problem)};
    if (QString problem = socketProblem(m_socketPath); !problem.isEmpty())
        return Failure {unsafe(problem)};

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
        if (!peerIsThisUser(*socket)) {
            qCWarning(lcSingleInstance) << "Refused a launch request from another user's process";
            socket->abort();
            socket->deleteLater();
            continue;
        }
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
            // Only strings are arguments; anything else would arrive as "".
            for (const QJsonValue &value : document.array())
                if (value.isString())
                    arguments << value.toString();
            if (bound(arguments))
                logCut();
            Q_EMIT argumentsReceived(arguments);
        });
    }
}

} // namespace quenrow
