#pragma once

#include "base/Result.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace quenrow {

enum class SoundLibraryError {
    invalidName,
    sourceUnreadable,
    copyFailed,
    notFound,
    removeFailed,
};

// The sounds the user imported, kept in "Quenrow/Sounds" in the user's own data
// folder. File names come from a synced setting and from the settings window,
// so only a single plain path component is ever turned into a path here.
class SoundLibrary
{
public:
    struct Error
    {
        SoundLibraryError code = SoundLibraryError::copyFailed;
        QString path;
        QString detail;
        QString description() const;
    };

    // Created with its parents on every call; a failure to create it is ignored.
    static QString customSoundsDir();
    // Lower-case file extensions the library lists.
    static const QSet<QString> &supportedExtensions();

    // File names (with extension) of the supported files in the folder, sorted by
    // character code; empty when the folder cannot be listed.
    static QStringList customSoundFilenames();
    // Copies the file into the folder under its own name, replacing a stored
    // file of that name only once the copy is complete. Returns the file name.
    static Result<QString, Error> importSound(const QString &sourcePath);
    static Result<void, Error> deleteSound(const QString &filename);

    // The path of an imported sound that exists and can be read; nothing for a
    // name that is not a single plain path component.
    static std::optional<QString> readablePath(const QString &filename);

    SoundLibrary() = delete;
};

} // namespace quenrow
