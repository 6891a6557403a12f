/*
 * Serves the file manager interface on a connection of its own to the private bus. The three
 * exported slots all pass through record(), which stores the call, optionally turns the reply into
 * an error, and then signals the test.
 */
#include "FakeFileManager.h"

#include "PrivateSessionBus.h"

namespace quenrow::test {

namespace {

const QString service = QStringLiteral("org.freedesktop.FileManager1");
const QString path = QStringLiteral("/org/freedesktop/FileManager1");

} // namespace

FakeFileManager::FakeFileManager(PrivateSessionBus &bus)
    : m_connection(bus.connect())
{
    // The object goes up before the name, so a client that sees the name can already reach the
    // object.
    m_registered = m_connection.registerObject(path, this, QDBusConnection::ExportAllSlots)
        && m_connection.registerService(service);
}

FakeFileManager::~FakeFileManager()
{
    m_connection.unregisterService(service);
    m_connection.unregisterObject(path);
}

void FakeFileManager::ShowItems(const QStringList &uris, const QString &startupId)
{
    record(QStringLiteral("ShowItems"), uris, startupId);
}

void FakeFileManager::ShowFolders(const QStringList &uris, const QString &startupId)
{
    record(QStringLiteral("ShowFolders"), uris, startupId);
}

void FakeFileManager::ShowItemProperties(const QStringList &uris, const QString &startupId)
{
    record(QStringLiteral("ShowItemProperties"), uris, startupId);
}

void FakeFileManager::record(const QString &method, const QStringList &uris,
                             const QString &startupId)
{
    // Stored before the failure check, so refused calls are listed too.
    calls.append({method, uris, startupId});
    // sendErrorReply needs the context of the D-Bus call being handled, so record() has to run
    // directly inside an exported slot.
    if (m_failing)
        sendErrorReply(QDBusError::Failed, QStringLiteral("The fake file manager refuses."));
    Q_EMIT called();
}

} // namespace quenrow::test
