/*
 * Keeps imported alert sounds as plain files in one per-user folder, with the file name as their
 * key. Import, delete and lookup first check that name as a single path component and only then
 * join it to the folder. The folder's content is not cached, so each call looks at the disk again.
 * Import and delete report failures as a code with the path and, where there is one, a reason.
 */
#include "alerts/SoundLibrary.h"

#include "base/AtomicFile.h"
#include "base/PathComponent.h"
#include "platform/paths/DataFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <filesystem>

namespace quenrow {

namespace {

// Compares the files behind the paths, not their spelling, so a symbolic or hard link to the
// stored sound counts as the same. An error or a missing file counts as different.
bool isSameFile(const QString &a, const QString &b)
{
    std::error_code error;
    const bool same = std::filesystem::equivalent(std::filesystem::path(a.toStdString()),
                                                  std::filesystem::path(b.toStdString()), error);
    return !error && same;
}

} // namespace

// Joins message, path and detail, leaving out empty parts, for example "The sound file could not
// be read: /tmp/a.wav (larger than 64 MB)".
QString SoundLibrary::Error::description() const
{
    QString text;
    switch (code) {
    case SoundLibraryError::invalidName:
        text = QStringLiteral("Not a plain file name");
        break;
    case SoundLibraryError::sourceUnreadable:
        text = QStringLiteral("The sound file could not be read");
        break;
    case SoundLibraryError::copyFailed:
        text = QStringLiteral("The sound could not be copied into the sounds folder");
        break;
    case SoundLibraryError::notFound:
        text = QStringLiteral("No such sound in the sounds folder");
        break;
    case SoundLibraryError::removeFailed:
        text = QStringLiteral("The sound could not be removed");
        break;
    }
    if (!path.isEmpty())
        text += QStringLiteral(": ") + path;
    if (!detail.isEmpty())
        text += QStringLiteral(" (") + detail + u')';
    return text;
}

QString SoundLibrary::customSoundsDir()
{
    const QString dir =
        DataFolders::userApplicationSupportDirectory() + QStringLiteral("/Quenrow/Sounds");
    QDir().mkpath(dir);
    return dir;
}

const QSet<QString> &SoundLibrary::supportedExtensions()
{
    static const QSet<QString> extensions = {
        QStringLiteral("aif"),
        QStringLiteral("aiff"),
        QStringLiteral("wav"),
        QStringLiteral("mp3"),
        QStringLiteral("m4a"),
        QStringLiteral("caf"),
        // Common on Linux, and decoded by Qt Multimedia's FFmpeg backend.
        QStringLiteral("ogg"),
        QStringLiteral("oga"),
        QStringLiteral("opus"),
        QStringLiteral("flac"),
    };
    return extensions;
}

QStringList SoundLibrary::customSoundFilenames()
{
    const QDir dir(customSoundsDir());
    QStringList names;
    const QStringList entries = dir.entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &entry : entries) {
        // suffix() is the part after the last dot, so "Ding.final.WAV" is tested as "wav"; the set
        // holds lower case only.
        if (supportedExtensions().contains(QFileInfo(entry).suffix().toLower()))
            names << entry;
    }
    // Upper-case letters sort before lower-case ones: "Zoo.wav" precedes "alarm.wav".
    std::sort(names.begin(), names.end());
    return names;
}

Result<QString, SoundLibrary::Error> SoundLibrary::importSound(const QString &sourcePath)
{
    const QString name = QFileInfo(sourcePath).fileName();
    if (!PathComponent::isSingle(name))
        return Failure(Error {SoundLibraryError::invalidName, sourcePath, {}});
    const QString destination = customSoundsDir() + u'/' + name;

    // Importing a sound that already is the stored one: removing the target
    // first would delete the only copy.
    if (isSameFile(sourcePath, destination))
        return name;

    QFile source(sourcePath);
    if (!source.open(QIODevice::ReadOnly))
        return Failure(
            Error {SoundLibraryError::sourceUnreadable, sourcePath, source.errorString()});

    // Far beyond any alert tone; a larger pick is no sound to ring.
    constexpr qint64 largestSound = 64 * 1024 * 1024;
    // Turns away a large file before any of it is loaded into memory.
    if (source.size() > largestSound)
        return Failure(Error {SoundLibraryError::sourceUnreadable, sourcePath,
                              QStringLiteral("larger than 64 MB")});
    // One byte beyond the limit is requested because size() can be out of date or report 0 for
    // special files. Getting 67108865 bytes proves the source too large, while exactly 67108864
    // still passes.
    const QByteArray bytes = source.read(largestSound + 1);
    // A failed read may return fewer bytes or none, which looks like a short file; error() tells
    // them apart.
    if (source.error() != QFileDevice::NoError)
        return Failure(
            Error {SoundLibraryError::sourceUnreadable, sourcePath, source.errorString()});
    if (bytes.size() > largestSound)
        return Failure(Error {SoundLibraryError::sourceUnreadable, sourcePath,
                              QStringLiteral("larger than 64 MB")});

    // Replaced only when the copy is whole and on disk, so a failed import (a full
    // disk among them) keeps the sound stored before.
    if (auto written = AtomicFile::write(destination, bytes); !written)
        return Failure(
            Error {SoundLibraryError::copyFailed, destination, written.error().description()});
    return name;
}

Result<void, SoundLibrary::Error> SoundLibrary::deleteSound(const QString &filename)
{
    if (!PathComponent::isSingle(filename))
        return Failure(Error {SoundLibraryError::invalidName, filename, {}});
    const QString path = customSoundsDir() + u'/' + filename;
    const QFileInfo info(path);
    // exists() follows links, so a link whose target is gone needs the second test to remain
    // deletable.
    if (!info.exists() && !info.isSymLink())
        return Failure(Error {SoundLibraryError::notFound, path, {}});
    QFile file(path);
    // For a link this removes the link itself and leaves its target.
    if (!file.remove())
        return Failure(Error {SoundLibraryError::removeFailed, path, file.errorString()});
    return Success {};
}

std::optional<QString> SoundLibrary::readablePath(const QString &filename)
{
    if (!PathComponent::isSingle(filename))
        return std::nullopt;
    const QString path = customSoundsDir() + u'/' + filename;
    const QFileInfo info(path);
    // isFile() turns down a folder with a sound's name. The answer holds for the moment of the
    // call; the file can still vanish before it is opened.
    if (!info.isFile() || !info.isReadable())
        return std::nullopt;
    return path;
}

} // namespace quenrow
