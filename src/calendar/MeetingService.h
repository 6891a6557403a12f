#pragma once

#include <QStringList>

namespace quenrow {

// The same meeting application as it shows up on a Linux desktop, for the
// watchers that notice it starting and quitting.
struct LinuxAppIds
{
    QStringList processNames; // as /proc/<pid>/comm reads: at most 15 bytes
    QStringList desktopFileIds; // e.g. "slack.desktop"
    QStringList flatpakIds; // e.g. "com.slack.Slack"

    bool operator==(const LinuxAppIds &) const = default;
};

// One known video-meeting service.
struct MeetingService
{
    QString id;
    QString displayName;
    // Either a host part ("zoom.us") or a host part followed by a path part
    // ("discord.com/channels"); the first "/" separates the two.
    QStringList hostFragments;
    QStringList bundleIDs; // the service's desktop applications on the other platform
    // Schemes the service's own application registers ("zoommtg"); links with
    // these schemes may be opened with one click, like http and https.
    QStringList urlSchemes;
    LinuxAppIds linuxApp;

    bool operator==(const MeetingService &) const = default;
};

} // namespace quenrow
