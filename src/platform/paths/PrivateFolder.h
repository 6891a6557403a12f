#pragma once

#include <QString>

#include <system_error>

namespace quenrow {

// Folders and files that hold what is the user's alone: created closed to others
// (0700 folders, 0600 files), and tightened when found open, as the XDG
// base-directory rules ask of the data and config folders.
class PrivateFolder
{
public:
    // Creates path with its missing parents, the last one 0700, or takes group and
    // other access away from an existing folder of ours (a link to one is followed).
    // Fails when something other than a folder is there, it belongs to another
    // user, or it cannot be made private.
    static std::error_code ensure(const QString &path);

    // Takes group and other access away from an existing file of ours; a missing
    // file is fine.
    static std::error_code tightenFile(const QString &path);

    // Why path cannot be trusted with what only this user may see or hand over,
    // in one line; empty when it is a folder (not a link to one) owned by this
    // user and closed to everyone else.
    static QString problem(const QString &path);
};

} // namespace quenrow
