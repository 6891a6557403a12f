#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace quenrow {

// The desktop entries in the XDG application folders. An entry's desktop-file
// id is its path below "applications" with "/" turned into "-"; the first
// folder that holds an id wins, so a user's own copy hides the system's.
class ApplicationEntries
{
public:
    struct Location
    {
        QString desktopFileId;
        QString filePath;
    };

    // $XDG_DATA_HOME/applications, then each $XDG_DATA_DIRS entry's, in order.
    static QStringList directories();
    // One location per desktop-file id, folders in order, each folder's files
    // in path order.
    static QList<Location> all();
    static std::optional<QString> find(const QString &desktopFileId);

    ApplicationEntries() = delete;
};

} // namespace quenrow
