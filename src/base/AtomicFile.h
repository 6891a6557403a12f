#pragma once

#include "base/Result.h"

#include <QByteArray>
#include <QString>

namespace quenrow {

enum class AtomicFileError {
    openFailed,
    writeFailed,
    commitFailed,
    missing,
    notPlainFile,
    tooLarge,
    readFailed,
};

// Replaces files so that readers see either the old or the new content, never a
// half-written one, even when the process dies mid-write or the disk fills up, and
// reads them back. Both work on the app's own folders, where anything may have been
// planted: a symbolic link is replaced, never followed, and a FIFO, device or folder
// is refused instead of blocking or being read.
class AtomicFile
{
public:
    struct Error
    {
        AtomicFileError code = AtomicFileError::openFailed;
        QString detail;
        QString description() const;
    };

    // What read() takes whole unless told otherwise: far beyond any record the app
    // writes, and small enough that a planted giant file cannot exhaust memory.
    static constexpr qint64 defaultReadLimit = 16 * 1024 * 1024;

    // Every byte is written and flushed to the disk before the new file takes the
    // old one's place; on any failure the old file stays as it was and no temporary
    // file is left. A new file gets the usual mode, an existing one keeps its own.
    static Result<void, Error> write(const QString &path, const QByteArray &data);
    // For secrets: the file is never readable by others, not even for a moment.
    static Result<void, Error> writePrivate(const QString &path, const QByteArray &data);

    // The whole content of a plain file of at most maxSize bytes. Fails with
    // `missing` when there is no file, and without waiting when it is a symbolic
    // link, FIFO, device or folder.
    static Result<QByteArray, Error> read(const QString &path, qint64 maxSize = defaultReadLimit);

private:
    enum class Mode { keepExisting, ownerOnly };
    static Result<void, Error> write(const QString &path, const QByteArray &data, Mode mode);
};

} // namespace quenrow
