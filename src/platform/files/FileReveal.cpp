/*
 * Turns a path into a request to the desktop's file manager over D-Bus. revealItem and openFolder
 * refuse bad paths, make good ones absolute and await show, passing the method name, the item and
 * the folder to fall back on. show treats a reply without an error as success; an unconnected bus,
 * an error reply or a timeout leads to the default folder handler, and openFailed is returned when
 * that cannot start either.
 */
#include "platform/files/FileReveal.h"

#include "base/Logging.h"
#include "platform/apps/ApplicationLauncher.h"

#include <QCoro/QCoroSignal>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

QUENROW_LOGGING_CATEGORY(lcFileReveal, "FileReveal")

namespace quenrow {

namespace {

// Used both as the bus name and as the interface name of the call, since here the two are the same
// string.
const QString fileManagerService = QStringLiteral("org.freedesktop.FileManager1");
const QString fileManagerPath = QStringLiteral("/org/freedesktop/FileManager1");

// Asks the file manager, then the default handler for the folder. Takes
// everything by value: a caller may let the task run on alone.
QCoro::Task<Result<void, FileRevealError>> show(QDBusConnection bus, QString method, QUrl item,
                                                QString folder)
{
    QDBusMessage call = QDBusMessage::createMethodCall(fileManagerService, fileManagerPath,
                                                       fileManagerService, method);
    // No startup notification id: the file manager raises its window as it can.
    call << QStringList {item.toString(QUrl::FullyEncoded)} << QString();
    if (bus.isConnected()) {
        // The watcher lives in the coroutine's frame, so it survives the suspension below.
        QDBusPendingCallWatcher watcher(
            bus.asyncCall(call, int(FileReveal::answerTimeout.count())));
        if (!watcher.isFinished())
            co_await qCoro(&watcher, &QDBusPendingCallWatcher::finished);
        if (!watcher.isError())
            co_return Success {};
        qCInfo(lcFileReveal) << "no file manager answered" << method << "-"
                             << watcher.error().message() << "- opening the folder instead";
    }
    // Only the folder is handed over here, so the selection is lost: for /home/u/a.txt the handler
    // gets /home/u.
    const auto opened = ApplicationLauncher::openWithDefaultHandler(QUrl::fromLocalFile(folder));
    if (!opened) {
        qCWarning(lcFileReveal) << "cannot open" << folder << "-" << description(opened.error());
        co_return Failure(FileRevealError::openFailed);
    }
    co_return Success {};
}

} // namespace

QString description(FileRevealError error)
{
    switch (error) {
    case FileRevealError::notFound:
        return QStringLiteral("The file or folder does not exist.");
    case FileRevealError::notAFolder:
        return QStringLiteral("The path is not a folder.");
    case FileRevealError::openFailed:
        return QStringLiteral("No file manager or folder handler could be started.");
    }
    // Reached only by a value outside the enumerators; without a default case the compiler can
    // warn when a new one is not handled.
    return {};
}

FileReveal::FileReveal(const QDBusConnection &bus)
    : m_bus(bus)
{ }

FileReveal &FileReveal::session()
{
    static FileReveal reveal(QDBusConnection::sessionBus());
    return reveal;
}

QCoro::Task<Result<void, FileRevealError>> FileReveal::revealItem(QString path)
{
    const QFileInfo info(path);
    // exists() follows symbolic links, so a link whose target is gone counts as notFound.
    if (path.isEmpty() || !info.exists())
        co_return Failure(FileRevealError::notFound);
    // Cleaning also drops a trailing slash, which the parent lookup needs: "/home/u/docs/" becomes
    // "/home/u/docs", whose path() is "/home/u"; with the slash kept it would be the folder
    // itself.
    const QString absolute = QDir::cleanPath(info.absoluteFilePath());
    co_return co_await show(m_bus, QStringLiteral("ShowItems"), QUrl::fromLocalFile(absolute),
                            QFileInfo(absolute).path());
}

QCoro::Task<Result<void, FileRevealError>> FileReveal::openFolder(QString path)
{
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists())
        co_return Failure(FileRevealError::notFound);
    if (!info.isDir())
        co_return Failure(FileRevealError::notAFolder);
    const QString absolute = QDir::cleanPath(info.absoluteFilePath());
    co_return co_await show(m_bus, QStringLiteral("ShowFolders"), QUrl::fromLocalFile(absolute),
                            absolute);
}

} // namespace quenrow
