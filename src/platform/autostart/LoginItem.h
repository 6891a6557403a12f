#pragma once

#include "base/Result.h"

#include <QByteArray>
#include <QString>

namespace quenrow {

enum class LoginItemError {
    // The autostart folder is missing and cannot be made (a file may stand in its way).
    folderUnavailable,
    writeFailed,
    removeFailed,
};

// Starts Quenrow when the user logs in, through an XDG autostart entry in
// $XDG_CONFIG_HOME/autostart, which every desktop session reads. Main thread only.
class LoginItem
{
public:
    struct Error
    {
        LoginItemError code = LoginItemError::writeFailed;
        QString detail;
        QString description() const;
    };

    static constexpr const char *fileName = "org.quenrow.Quenrow.desktop";

    // $XDG_CONFIG_HOME/autostart/org.quenrow.Quenrow.desktop
    static QString filePath();
    // What the entry starts: the AppImage when running from one, else this program.
    static QString executable();
    // `program` as one argument of an Exec value, as written in the file: in double
    // quotes with the characters the format reserves escaped, and "%" doubled.
    static QString execValue(const QString &program);
    // The whole entry that starts `program`.
    static QByteArray entry(const QString &program);

    // Writes the entry, replacing any earlier one in one step. (Named so because
    // "register" is a C++ keyword.)
    static Result<void, Error> registerItem();
    // Removes the entry; one that is not there counts as removed.
    static Result<void, Error> unregisterItem();

    LoginItem() = delete;
};

} // namespace quenrow
