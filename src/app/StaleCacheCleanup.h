#pragma once

#include <QString>
#include <QtGlobal>

namespace quenrow {

class UserDefaults;

// Removes, once per user, the copy of the speech model that the speech engine
// kept in its own cache folder before Quenrow installed models under its data
// root, but only once Quenrow's own copy is known to be complete, so that an
// interrupted install never leaves the user without any model.
class StaleCacheCleanup
{
public:
    static const QString doneFlag;

    // Returns at once; the clean-up runs in the background and then sets the flag
    // (on the thread that owns `defaults`), whatever its outcome. Does nothing once
    // the flag is set. `defaults` must outlive the clean-up.
    static void runOnce(UserDefaults &defaults);
    static void runOnce();

    // Where the speech engine kept its models when it was given no folder.
    static QString staleModelDirectory();
    // True when the install marker and the model data are both in `modelDirectory`.
    static bool hasCompleteInstall(const QString &modelDirectory);
    // Space taken on disk by everything in the folder, the folder included; 0 when
    // it cannot be listed.
    static qint64 directorySize(const QString &path);

private:
    static void cleanStaleParakeet(const QString &stale, const QString &sandbox);
    static void removeIfEmpty(const QString &folder);
};

} // namespace quenrow
