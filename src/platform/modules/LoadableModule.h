#pragma once

#include "base/Result.h"

#include <QString>
#include <QStringList>

namespace quenrow {

// Parts of the app that live in their own shared library, loaded the first time
// they are needed: what they link (the HTTP server's TLS stack, Qt Multimedia)
// then costs a launch nothing. A program of the build tree loads the build's own
// modules; an installed app those installed with it. A module file, or a folder
// above it, that someone other than the user or the system can change is
// refused, and so is a module of another build (an update installed while the
// app runs).
class LoadableModule
{
public:
    // The address of `symbol` in lib<name>.so, loading the library on the first
    // call; later calls reuse it. Any thread.
    static Result<void *, QString> symbol(const char *name, const char *symbol);

    // The folders searched for a program at `executable`.
    static QStringList folders(const QString &executable);

    // lib<name>.so from the first of `folders` that holds it, checked and loaded:
    // a handle for dlsym. Each call loads anew.
    static Result<void *, QString> open(const QStringList &folders, const QString &name);
};

} // namespace quenrow
