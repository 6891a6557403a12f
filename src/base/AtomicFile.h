#pragma once

#include "base/Result.h"

#include <QByteArray>
#include <QFileDevice>
#include <QString>

namespace quenrow {

enum class AtomicFileError {
    openFailed,
    writeFailed,
    commitFailed,
};

// Replaces files so that readers see either the old or the new content, never a
// half-written one, even when the process dies mid-write.
class AtomicFile
{
public:
    struct Error
    {
        AtomicFileError code = AtomicFileError::openFailed;
        QString detail;
        QString description() const;
    };

    static Result<void, Error> write(const QString &path, const QByteArray &data);
    // For secrets: the file is never readable by others, not even for a moment.
    static Result<void, Error> writePrivate(const QString &path, const QByteArray &data);

private:
    static Result<void, Error> write(const QString &path, const QByteArray &data,
                                     QFileDevice::Permissions permissions);
};

} // namespace quenrow
