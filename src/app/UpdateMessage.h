#pragma once

#include <QString>
#include <QUrl>

namespace quenrow {

struct UpdateItem;

// What the update window says about a newer version, computed without a display.
struct UpdateMessage
{
    QString title; // the window title
    QString text; // names both versions
    // Buttons to offer, each only when the feed gave its link.
    QUrl releaseNotesLink;
    QUrl downloadLink;

    static UpdateMessage forUpdate(const UpdateItem &item, const QString &currentVersion);
};

} // namespace quenrow
