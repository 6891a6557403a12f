#pragma once

#include <QString>

namespace quenrow {

// Names taken from settings or outside input become file names only through this check.
class PathComponent
{
public:
    // True for one plain path component: not empty, no "/" and no NUL, not "." or "..".
    static bool isSingle(QStringView name);
};

} // namespace quenrow
