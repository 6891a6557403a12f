/*
 * Writes and removes the desktop entry that starts the program at login. registerItem() makes the
 * folder, then has entry() build the text around the path from executable(), escaped by
 * execValue(), and replaces the file. No state is kept between calls: the file itself is the
 * setting.
 */
#include "platform/autostart/LoginItem.h"

#include "base/AtomicFile.h"
#include "platform/paths/XdgPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace quenrow {

QString LoginItem::Error::description() const
{
    switch (code) {
    case LoginItemError::folderUnavailable:
        return QStringLiteral("Could not create the autostart folder: ") + detail;
    case LoginItemError::writeFailed:
        return QStringLiteral("Could not write the autostart entry: ") + detail;
    case LoginItemError::removeFailed:
        return QStringLiteral("Could not remove the autostart entry: ") + detail;
    }
    // Reached for a value outside the enumeration; without a default case the compiler can warn of
    // an enumerator left out.
    return detail;
}

QString LoginItem::filePath()
{
    return XdgPaths::configHome() + QStringLiteral("/autostart/") + QLatin1String(fileName);
}

QString LoginItem::executable()
{
    // Inside an AppImage the program runs from a mount that is gone after logout.
    const QString appImage = qEnvironmentVariable("APPIMAGE");
    // A relative path would depend on the working directory at login, so it is passed over.
    if (!appImage.isEmpty() && QDir::isAbsolutePath(appImage))
        return appImage;
    return QCoreApplication::applicationFilePath();
}

// A "$" gets one backslash from the quoting, which the second pass doubles: /opt/a$b ends up as
// "/opt/a\\$b" in the file. A backslash in the path becomes four, and 50% becomes 50%%.
QString LoginItem::execValue(const QString &program)
{
    // First the quoting of an Exec argument, then the escapes every string value
    // has; the reader undoes them in the opposite order.
    QString quoted = QStringLiteral("\"");
    for (const QChar c : program) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        else if (c == u'%')
            quoted += u'%';
        quoted += c;
    }
    quoted += u'"';

    QString value;
    for (const QChar c : std::as_const(quoted)) {
        switch (c.unicode()) {
        case u'\\':
            value += QStringLiteral("\\\\");
            break;
        case u'\n':
            value += QStringLiteral("\\n");
            break;
        case u'\t':
            value += QStringLiteral("\\t");
            break;
        case u'\r':
            value += QStringLiteral("\\r");
            break;
        default:
            value += c;
        }
    }
    return value;
}

QByteArray LoginItem::entry(const QString &program)
{
    const QString text = QStringLiteral("[Desktop Entry]\n"
                                        "Type=Application\n"
                                        "Name=Quenrow\n"
                                        "Exec=")
        + execValue(program)
        + QStringLiteral("\n"
                         "Icon=org.quenrow.Quenrow\n"
                         "X-GNOME-Autostart-enabled=true\n");
    return text.toUtf8();
}

Result<void, LoginItem::Error> LoginItem::registerItem()
{
    const QString path = filePath();
    const QString folder = QFileInfo(path).path();
    // The second test makes sure that what stands at the path is a folder and not a file.
    if (!QDir().mkpath(folder) || !QFileInfo(folder).isDir())
        return Failure(Error {LoginItemError::folderUnavailable, folder});
    const auto written = AtomicFile::write(path, entry(executable()));
    if (!written)
        return Failure(Error {LoginItemError::writeFailed, written.error().description()});
    return {};
}

Result<void, LoginItem::Error> LoginItem::unregisterItem()
{
    const QByteArray path = QFile::encodeName(filePath());
    // Called directly for its errno, which tells a missing entry from a real failure; a symbolic
    // link is removed itself, not its target.
    if (::unlink(path.constData()) == 0)
        return {};
    // Kept at once, since the calls that build the message may change errno.
    const int error = errno;
    // No entry, or no folder that could hold one: nothing starts at login.
    if (error == ENOENT || error == ENOTDIR)
        return {};
    return Failure(Error {LoginItemError::removeFailed,
                          QFile::decodeName(path) + QStringLiteral(": ")
                              + QString::fromLocal8Bit(std::strerror(error))});
}

} // namespace quenrow
