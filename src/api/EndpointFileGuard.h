#pragma once

#include <QString>

namespace quenrow {

// Removes endpoint.json when the process dies of a fatal signal (a crash, an abort),
// so that no paired application sends its token to whoever binds the dead server's
// port next. The handlers only unlink the path prepared here, then hand the signal on
// to what handled it before (the default action, or a sanitizer). SIGKILL cannot be
// caught: paired applications check the instance the file names against the server's.
class EndpointFileGuard
{
public:
    // Arms the guard for this file (installing the handlers the first time). Main thread.
    static void arm(const QString &path);
    static void disarm();
};

} // namespace quenrow
