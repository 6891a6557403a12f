#include "assistant/Utf8File.h"

#include <QByteArray>
#include <QFile>
#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quenrow {

namespace {

// Plain system calls: a prompt reads some ninety small files, and QFile's own checks
// around open and read cost more than the reading.
std::optional<QByteArray> readWholeFile(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::optional<QByteArray> bytes;
    struct stat status
    { };
    if (::fstat(fd, &status) == 0 && !S_ISDIR(status.st_mode)) {
        QByteArray buffer(qsizetype(std::max<off_t>(status.st_size, 0)) + 1, Qt::Uninitialized);
        qsizetype filled = 0;
        for (;;) {
            if (filled == buffer.size())
                buffer.resize(buffer.size() * 2);
            const ssize_t got = ::read(fd, buffer.data() + filled, size_t(buffer.size() - filled));
            if (got > 0) {
                filled += got;
            } else if (got == 0) {
                buffer.truncate(filled);
                bytes = std::move(buffer);
                break;
            } else if (errno != EINTR) {
                break;
            }
        }
    }
    ::close(fd);
    return bytes;
}

} // namespace

std::optional<QString> readUtf8File(const QString &path, qsizetype *byteCount)
{
    const std::optional<QByteArray> bytes = readWholeFile(path);
    if (!bytes)
        return std::nullopt;
    // Stateless: a sequence cut off at the end is an error, not state for a next call.
    QStringDecoder decoder(QStringConverter::Utf8,
                           QStringConverter::Flag::Stateless
                               | QStringConverter::Flag::ConvertInitialBom);
    QString text = decoder.decode(*bytes);
    if (decoder.hasError())
        return std::nullopt;
    if (byteCount)
        *byteCount = bytes->size();
    return text;
}

} // namespace quenrow
