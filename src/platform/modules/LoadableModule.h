#pragma once

#include "base/Result.h"

#include <QString>

namespace quenrow {

// Parts of the app that live in their own shared library, loaded the first time
// they are needed: what they link (the HTTP server's TLS stack, Qt Multimedia)
// then costs a launch nothing. The library is looked up in the module folder of
// the installed app, or of the build tree when the running program is one of its
// own; never anywhere else, so no folder another user can write decides what runs.
class LoadableModule
{
public:
    // The address of `symbol` in lib<name>.so, loading the library on the first
    // call; later calls reuse it. Any thread.
    static Result<void *, QString> symbol(const char *name, const char *symbol);

    // The folders searched, in order, for a program at `executable`.
    static QStringList folders(const QString &executable);
};

} // namespace quenrow
