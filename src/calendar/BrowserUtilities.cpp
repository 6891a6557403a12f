/*
 * Lists the installed browsers and opens join links. The list is built from desktop entries that
 * declare the https scheme handler, without this application's own entry, and is sorted by name.
 * openJoinURL() checks the link first, then tries the browser chosen in the settings, and turns to
 * the system's default handler when none is chosen or the chosen one cannot be found, loaded or
 * started.
 */
#include "calendar/BrowserUtilities.h"

#include "BuildInfo.h"
#include "base/Logging.h"
#include "calendar/JoinDetector.h"
#include "platform/apps/ApplicationEntries.h"
#include "platform/apps/ApplicationLauncher.h"
#include "platform/apps/DesktopEntry.h"

#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>

namespace quenrow {

QUENROW_LOGGING_CATEGORY(lcBrowserUtilities, "BrowserUtilities")

namespace {

const QString httpsHandler = QStringLiteral("x-scheme-handler/https");

QString ownDesktopFileId()
{
    return QString::fromLatin1(BuildInfo::applicationId) + QStringLiteral(".desktop");
}

// TryExec names a file whose absence means the application is not installed.
bool isInstalled(const DesktopEntry &entry)
{
    // findExecutable() takes an absolute path or searches PATH for a bare name. An entry without
    // the key counts as installed.
    const QString tryExec = entry.string(QStringLiteral("TryExec"));
    return tryExec.isEmpty() || !QStandardPaths::findExecutable(tryExec).isEmpty();
}

bool isListedBrowser(const DesktopEntry &entry)
{
    return entry.type() == u"Application" && !entry.isHidden()
        && !entry.boolean(QStringLiteral("NoDisplay")) && !entry.boolean(QStringLiteral("Terminal"))
        && !entry.exec().isEmpty() && entry.mimeTypes().contains(httpsHandler)
        && isInstalled(entry);
}

QString displayName(const DesktopEntry &entry)
{
    const QString name = entry.name();
    // Only the last suffix is dropped: an entry without a name in org.example.Web.desktop is shown
    // as org.example.Web.
    return name.isEmpty() ? QFileInfo(entry.filePath()).completeBaseName() : name;
}

} // namespace

QList<BrowserEntry> BrowserUtilities::installedBrowsers()
{
    QList<BrowserEntry> browsers;
    const QString ownId = ownDesktopFileId();
    for (const ApplicationEntries::Location &location : ApplicationEntries::all()) {
        if (location.desktopFileId == ownId)
            continue;
        const auto entry = DesktopEntry::load(location.filePath, location.desktopFileId);
        if (!entry || !isListedBrowser(*entry))
            continue;
        browsers.append(
            {displayName(*entry), location.desktopFileId, QUrl::fromLocalFile(location.filePath)});
    }
    // Names that differ only in case count as equal and keep the order in which
    // ApplicationEntries::all() gave them.
    std::stable_sort(browsers.begin(), browsers.end(),
                     [](const BrowserEntry &a, const BrowserEntry &b) {
                         return a.name.toLower() < b.name.toLower();
                     });
    return browsers;
}

bool BrowserUtilities::openJoinURL(const QUrl &url, const BrowserSettings &settings)
{
    // Invitation links are outside input: a file: or javascript: link, or one
    // for an arbitrary handler, is never opened with one click.
    if (!JoinDetector::isSafeToOpen(url)) {
        // Only the scheme is logged; the rest of the link stays out of the log.
        qCWarning(lcBrowserUtilities)
            << "Refused to open a join link with the scheme" << url.scheme();
        return false;
    }
    // The value is used as a desktop file id, the same kind of id that installedBrowsers() puts in
    // its entries.
    const QString &chosen = settings.joinBrowserBundleID;
    if (!chosen.isEmpty()) {
        if (const std::optional<QString> path = ApplicationEntries::find(chosen)) {
            const auto entry = DesktopEntry::load(*path, chosen);
            if (entry) {
                const auto launched = ApplicationLauncher::launch(*entry, {url});
                if (launched)
                    return true;
                // A failed start is not final: it is logged, and the link still goes to the
                // default handler below.
                qCWarning(lcBrowserUtilities).noquote()
                    << "Could not start" << chosen << "-" << description(launched.error());
            }
        }
    }
    const auto opened = ApplicationLauncher::openWithDefaultHandler(url);
    if (!opened)
        qCWarning(lcBrowserUtilities).noquote()
            << "Could not open the join link:" << description(opened.error());
    return opened.ok();
}

} // namespace quenrow
