/*
 * Creates, tightens and checks folders and files meant for one user, going by their type, owner
 * and mode bits. ensure follows links and repairs what it finds; tightenFile and problem look at a
 * link itself, and problem changes nothing. Failures come back as error codes or a line of text.
 */
#include "platform/paths/PrivateFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace quenrow {

namespace {

constexpr mode_t openToOthers = S_IRWXG | S_IRWXO;

std::error_code lastError()
{
    // Call right after the failing system call, before another one can overwrite errno.
    return {errno, std::generic_category()};
}

} // namespace

std::error_code PrivateFolder::ensure(const QString &path)
{
    // Our own folders may be links the user made (to another disk), so they are followed.
    const QByteArray native = QFile::encodeName(path);
    struct stat info
    { };
    if (::stat(native.constData(), &info) != 0) {
        if (errno != ENOENT)
            return lastError();
        const QString parent = QFileInfo(path).absolutePath();
        if (!QDir().mkpath(parent))
            return std::make_error_code(std::errc::no_such_file_or_directory);
        // Never open for a moment: mkdir applies the mode before anyone can enter.
        if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
            return lastError();
        // Stat again, whether mkdir made the folder or another process got there first (EEXIST),
        // so the checks below judge what is really there.
        if (::stat(native.constData(), &info) != 0)
            return lastError();
    }
    if (!S_ISDIR(info.st_mode))
        return std::make_error_code(std::errc::not_a_directory);
    if (info.st_uid != ::geteuid())
        return std::make_error_code(std::errc::permission_denied);
    // The mask keeps just the owner's bits: 0755 becomes 0700 and 0550 becomes 0500. A mode
    // already closed to others is left untouched.
    if ((info.st_mode & openToOthers) != 0 && ::chmod(native.constData(), info.st_mode & 0700) != 0)
        return lastError();
    return {};
}

std::error_code PrivateFolder::tightenFile(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat info
    { };
    if (::lstat(native.constData(), &info) != 0)
        return errno == ENOENT ? std::error_code() : lastError();
    // A link is not a regular file to lstat, so it is left alone and counts as success, as a
    // folder does.
    if (!S_ISREG(info.st_mode) || (info.st_mode & openToOthers) == 0)
        return {};
    if (::chmod(native.constData(), info.st_mode & 0700) != 0)
        return lastError();
    return {};
}

QString PrivateFolder::problem(const QString &path)
{
    struct stat info
    { };
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return QStringLiteral("%1 cannot be read (%2)")
            .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
    if (!S_ISDIR(info.st_mode))
        return QStringLiteral("%1 is not a folder").arg(path);
    if (info.st_uid != ::geteuid())
        return QStringLiteral("%1 belongs to another user").arg(path);
    if ((info.st_mode & openToOthers) != 0)
        return QStringLiteral("%1 is open to other users").arg(path);
    return {};
}

} // namespace quenrow
