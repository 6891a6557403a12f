/*
 * Builds the update window's texts and links from a feed item and the running version, with no
 * side effects.
 */
#include "app/UpdateMessage.h"

#include "platform/update/UpdateFeed.h"

namespace quenrow {

UpdateMessage UpdateMessage::forUpdate(const UpdateItem &item, const QString &currentVersion)
{
    // The display version is preferred; an item without one falls back to its plain version.
    const QString version = item.displayVersion.isEmpty() ? item.version : item.displayVersion;
    UpdateMessage message;
    message.title = QStringLiteral("Quenrow %1 is available").arg(version);
    message.text =
        QStringLiteral("Quenrow %1 is available (you have %2).").arg(version, currentVersion);
    message.releaseNotesLink = item.releaseNotesLink;
    message.downloadLink = item.downloadLink;
    return message;
}

} // namespace quenrow
