#pragma once

#include "base/Result.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace quenrow {

class DesktopEntry;

enum class DesktopExecError {
    noProgram,
    unterminatedQuote,
    unknownFieldCode,
    linkInsideQuotes,
    linkInShellScript,
};

QString description(DesktopExecError error);

// Turns a desktop entry's Exec value into a program and its arguments, the
// way the desktop entry format quotes them, with the field codes expanded. The
// result is started directly, never through a shell.
class DesktopExec
{
public:
    // What %i, %c and %k stand for.
    struct Context
    {
        QString icon;
        QString name;
        QString location;
    };

    // exec has the value escapes already undone (DesktopEntry::exec()). The
    // first element of the result is the program. When exec has no file or
    // link field code, the links are appended at the end.
    static Result<QStringList, DesktopExecError>
    expand(const QString &exec, const QList<QUrl> &links, const Context &context = {});
    static Result<QStringList, DesktopExecError> expand(const DesktopEntry &entry,
                                                        const QList<QUrl> &links);

    DesktopExec() = delete;
};

} // namespace quenrow
