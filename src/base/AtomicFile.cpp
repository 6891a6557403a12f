/*
 * Writes a file by filling a temporary one beside it and renaming that over the target, and reads
 * a file back within a size limit. In write, the order is what protects the old content: create,
 * set the mode, write, flush, close, rename, and flush the folder last. Until the rename succeeds,
 * TemporaryFile removes the unfinished file on every return. The system call helpers leave the
 * cause in errno, which failure() turns into the text of the error.
 */
#include "base/AtomicFile.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quenrow {

namespace {

QString systemError(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

AtomicFile::Error failure(AtomicFileError code, const QString &path, int error)
{
    return {code, path + QStringLiteral(": ") + systemError(error)};
}

// Closes the temporary file and removes it, keeping errno for the caller's report.
class TemporaryFile
{
public:
    ~TemporaryFile()
    {
        const int saved = errno;
        if (fd >= 0)
            ::close(fd);
        if (!name.isEmpty())
            ::unlink(name.constData());
        errno = saved;
    }
    // After the rename the temporary name no longer belongs to this object, so the destructor must
    // not unlink it.
    void committed() { name.clear(); }

    int fd = -1;
    QByteArray name;
};

// Loops because write may take less than it is given: if 4 of 10 bytes go through, the next call
// starts at byte 4 with 6 left. On false, errno holds the cause; empty data succeeds without a
// call.
bool writeAll(int fd, const QByteArray &data)
{
    const char *next = data.constData();
    qint64 left = data.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, next, size_t(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return false;
        if (written == 0) {
            // A result of 0 sets no errno, so one is supplied for the report; going on instead
            // could loop forever.
            errno = ENOSPC;
            return false;
        }
        next += written;
        left -= written;
    }
    return true;
}

int fsyncRetrying(int fd)
{
    int result;
    do {
        result = ::fsync(fd);
    } while (result < 0 && errno == EINTR);
    return result;
}

} // namespace

QString AtomicFile::Error::description() const
{
    switch (code) {
    case AtomicFileError::openFailed:
        return QStringLiteral("Could not open the file for writing: ") + detail;
    case AtomicFileError::writeFailed:
        return QStringLiteral("Could not write the file: ") + detail;
    case AtomicFileError::commitFailed:
        return QStringLiteral("Could not replace the file: ") + detail;
    case AtomicFileError::missing:
        return QStringLiteral("The file does not exist: ") + detail;
    case AtomicFileError::notPlainFile:
        return QStringLiteral("Not a plain file: ") + detail;
    case AtomicFileError::tooLarge:
        return QStringLiteral("The file is too large: ") + detail;
    case AtomicFileError::readFailed:
        return QStringLiteral("Could not read the file: ") + detail;
    }
    // Reached only if code holds a value outside the enumerators.
    return detail;
}

Result<void, AtomicFile::Error> AtomicFile::write(const QString &path, const QByteArray &data)
{
    return write(path, data, Mode::keepExisting);
}

Result<void, AtomicFile::Error> AtomicFile::writePrivate(const QString &path,
                                                         const QByteArray &data)
{
    return write(path, data, Mode::ownerOnly);
}

Result<void, AtomicFile::Error> AtomicFile::write(const QString &path, const QByteArray &data,
                                                  Mode mode)
{
    const QByteArray target = QFile::encodeName(path);
    const qsizetype slash = target.lastIndexOf('/');
    // Keeps the trailing slash, so "a/b.txt" gives "a/" and "b.txt", and "/x" gives "/" rather
    // than an empty folder. Without a slash the whole path is the name and the folder is ".".
    const QByteArray folder = slash < 0 ? QByteArrayLiteral(".") : target.left(slash + 1);
    const QByteArray name = target.mid(slash + 1);
    // A path that ends in a slash, or an empty one, names no file to replace.
    if (name.isEmpty())
        return Failure {
            Error {AtomicFileError::openFailed, path + QStringLiteral(": no file name")}};

    struct stat existing
    { };
    // lstat looks at the entry itself, so a symbolic link at the target does not pass on the mode
    // of the file it points to.
    const bool keepMode = mode == Mode::keepExisting && ::lstat(target.constData(), &existing) == 0
        && S_ISREG(existing.st_mode);

    // A hidden name beside the target, so the rename stays within one file system;
    // O_EXCL refuses anything already there, a planted symbolic link included.
    TemporaryFile temp;
    // Only a name that is already taken leads to another try, and after 17 of them the write
    // fails. Any other open error ends it at once.
    for (int attempt = 0; temp.fd < 0; ++attempt) {
        quint64 random = 0;
        // Without system randomness the name comes from the process ID and the attempt number, so
        // each retry still gets a different one. Uniqueness rests on O_EXCL, not on this number.
        if (::getrandom(&random, sizeof random, 0) != ssize_t(sizeof random))
            random = quint64(::getpid()) * 2654435761u + quint64(attempt);
        // For "a/b.txt" and the number 35 this is "a/.b.txt.z.tmp", as 35 is z in base 36.
        QByteArray candidate = (slash < 0 ? QByteArray() : folder) + '.' + name + '.'
            + QByteArray::number(random, 36) + QByteArrayLiteral(".tmp");
        // The process umask takes bits away from 0666, while 0600 shuts out group and others from
        // the moment the file exists.
        const mode_t createMode = mode == Mode::ownerOnly ? 0600 : 0666;
        temp.fd =
            ::open(candidate.constData(),
                   O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, createMode);
        if (temp.fd >= 0) {
            // Set only after a successful open; otherwise the destructor would unlink a file that
            // someone else created under that name.
            temp.name = std::move(candidate);
        } else if (errno != EEXIST || attempt >= 16) {
            return Failure {failure(AtomicFileError::openFailed, path, errno)};
        }
    }
    // The umask also applied to the open above: replacing a file of mode 0664 under umask 022
    // starts with 0644, and this brings back 0664.
    if (keepMode && ::fchmod(temp.fd, existing.st_mode & 07777) != 0)
        return Failure {failure(AtomicFileError::openFailed, path, errno)};
    // The flush has to come before the rename, or a power cut could leave the target's name on a
    // file whose content never reached the disk.
    if (!writeAll(temp.fd, data) || fsyncRetrying(temp.fd) != 0)
        return Failure {failure(AtomicFileError::writeFailed, path, errno)};
    const int fd = temp.fd;
    // Given up before the close, so the destructor cannot close the number a second time after
    // another thread has been handed it. For the same reason an interrupted close is not repeated;
    // Linux has released the descriptor by then, and the data is already flushed.
    temp.fd = -1;
    if (::close(fd) != 0 && errno != EINTR)
        return Failure {failure(AtomicFileError::writeFailed, path, errno)};
    // rename replaces a symbolic link or FIFO at the target itself, never what a link
    // points to.
    if (::rename(temp.name.constData(), target.constData()) != 0)
        return Failure {failure(AtomicFileError::commitFailed, path, errno)};
    temp.committed();

    // The rename itself survives a power cut only once the folder is on the disk too;
    // the new content is already there, so a failure here changes nothing we report.
    const int folderFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        fsyncRetrying(folderFd);
        ::close(folderFd);
    }
    return Success {};
}

Result<QByteArray, AtomicFile::Error> AtomicFile::read(const QString &path, qint64 maxSize)
{
    // Non-blocking, so a FIFO cannot stall the caller between open and the check below.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        // Saved first, because building the strings below may change errno.
        const int code = errno;
        if (code == ENOENT)
            return Failure {Error {AtomicFileError::missing, path}};
        // O_NOFOLLOW makes open fail with ELOOP when the last part of the path is a symbolic link.
        if (code == ELOOP)
            return Failure {Error {AtomicFileError::notPlainFile,
                                   path + QStringLiteral(" is a symbolic link")}};
        return Failure {failure(AtomicFileError::readFailed, path, code)};
    }
    struct Closer
    {
        int fd;
        // Closes the descriptor on each return below.
        ~Closer() { ::close(fd); }
    } closer {fd};

    struct stat status
    { };
    // Asks about the open descriptor, not the path, so the file that is checked is the one that is
    // read even if the path is replaced meanwhile.
    if (::fstat(fd, &status) != 0)
        return Failure {failure(AtomicFileError::readFailed, path, errno)};
    if (!S_ISREG(status.st_mode)) {
        const QString kind = S_ISDIR(status.st_mode) ? QStringLiteral(" is a folder")
            : S_ISFIFO(status.st_mode)               ? QStringLiteral(" is a FIFO")
                                                     : QStringLiteral(" is a special file");
        return Failure {Error {AtomicFileError::notPlainFile, path + kind}};
    }
    const auto tooLarge = [&] {
        // arg() is applied to the literal before the path is joined, so a %1 inside a path stays
        // untouched.
        return Failure {Error {AtomicFileError::tooLarge,
                               path + QStringLiteral(" is larger than %1 bytes").arg(maxSize)}};
    };
    if (status.st_size > maxSize)
        return tooLarge();

    // The size may change while we read; never take more than the limit.
    QByteArray data;
    // The spare byte lets an unchanged file end without growing the buffer: 100 bytes go into 101,
    // and the next read returns 0.
    data.resize(qsizetype(status.st_size) + 1);
    qint64 filled = 0;
    for (;;) {
        // A full buffer means the file has grown since fstat. With 101 bytes read the buffer grows
        // to 4298, or to maxSize + 1 if that is less; that one extra byte is enough to notice a
        // file over the limit. There is always room for at least one byte, so a read of 0 means
        // the end of the file.
        if (filled == data.size()) {
            if (filled > maxSize)
                return tooLarge();
            data.resize(qsizetype(std::min<qint64>(maxSize + 1, filled * 2 + 4096)));
        }
        const ssize_t got = ::read(fd, data.data() + filled, size_t(data.size() - filled));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return Failure {failure(AtomicFileError::readFailed, path, errno)};
        if (got == 0)
            break;
        filled += got;
    }
    if (filled > maxSize)
        return tooLarge();
    // Cuts off the part of the buffer that no read has filled.
    data.truncate(qsizetype(filled));
    return data;
}

} // namespace quenrow
