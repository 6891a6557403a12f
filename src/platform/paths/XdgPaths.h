#pragma once

#include <QString>
#include <QStringList>

namespace quenrow {

// The XDG base folders, read from the environment on every call so tests can
// redirect them. Relative values are ignored, as the XDG specification says.
class XdgPaths
{
public:
    static QString home();
    static QString dataHome(); // $XDG_DATA_HOME or ~/.local/share
    // $XDG_DATA_DIRS (absolute entries, in order) or /usr/local/share, /usr/share
    static QStringList dataDirs();
    static QString configHome(); // $XDG_CONFIG_HOME or ~/.config
    static QString cacheHome(); // $XDG_CACHE_HOME or ~/.cache
    static QString stateHome(); // $XDG_STATE_HOME or ~/.local/state
    // $XDG_RUNTIME_DIR, else Quenrow's own folder in the state home: never a
    // shared place such as /tmp, where another user could create it first.
    static QString runtimeDir();
};

} // namespace quenrow
