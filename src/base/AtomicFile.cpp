#include "base/AtomicFile.h"

#include <QSaveFile>

namespace quenrow {

QString AtomicFile::Error::description() const
{
    switch (code) {
    case AtomicFileError::openFailed:
        return QStringLiteral("Could not open the file for writing: ") + detail;
    case AtomicFileError::writeFailed:
        return QStringLiteral("Could not write the file: ") + detail;
    case AtomicFileError::commitFailed:
        return QStringLiteral("Could not replace the file: ") + detail;
    }
    return detail;
}

Result<void, AtomicFile::Error> AtomicFile::write(const QString &path, const QByteArray &data)
{
    return write(path, data, {});
}

Result<void, AtomicFile::Error> AtomicFile::writePrivate(const QString &path,
                                                         const QByteArray &data)
{
    return write(path, data, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

Result<void, AtomicFile::Error> AtomicFile::write(const QString &path, const QByteArray &data,
                                                  QFileDevice::Permissions permissions)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return Failure {Error {AtomicFileError::openFailed, file.errorString()}};
    if (permissions && !file.setPermissions(permissions))
        return Failure {Error {AtomicFileError::openFailed, file.errorString()}};
    if (file.write(data) != data.size())
        return Failure {Error {AtomicFileError::writeFailed, file.errorString()}};
    if (!file.commit())
        return Failure {Error {AtomicFileError::commitFailed, file.errorString()}};
    return Success {};
}

} // namespace quenrow
