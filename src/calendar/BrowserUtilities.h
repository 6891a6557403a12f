#pragma once

#include <QList>
#include <QString>
#include <QUrl>

namespace quenrow {

// An installed web browser. bundleID holds the desktop-file id
// ("firefox.desktop"), url the desktop entry's file.
struct BrowserEntry
{
    QString name;
    QString bundleID;
    QUrl url;

    bool operator==(const BrowserEntry &) const = default;
};

// The browser choice for join links; an empty id is the desktop's default.
struct BrowserSettings
{
    QString joinBrowserBundleID;

    bool operator==(const BrowserSettings &) const = default;
};

class BrowserUtilities
{
public:
    // The applications whose desktop entries handle https links, except our
    // own, each desktop-file id once, sorted by lower-cased name.
    static QList<BrowserEntry> installedBrowsers();

    // Opens a join link in the chosen browser, else with the default handler.
    // Links that are not safe to open (JoinDetector::isSafeToOpen) are refused.
    // Returns whether a browser or handler was started.
    static bool openJoinURL(const QUrl &url, const BrowserSettings &settings = {});

    BrowserUtilities() = delete;
};

} // namespace quenrow
