#include "calendar/JoinDetector.h"

#include "calendar/GatewayLinks.h"
#include "calendar/LinkScanner.h"
#include "calendar/MeetingAppWatcher.h"
#include "calendar/MeetingServices.h"
#include "preferences/UserPreferences.h"

namespace quenrow {

namespace {

bool isWebScheme(const QString &lowerScheme)
{
    return lowerScheme == u"http" || lowerScheme == u"https";
}

JoinLink makeJoinLink(const QUrl &url)
{
    return {url, JoinDetector::isSafeToOpen(url)};
}

} // namespace

JoinDetector::JoinDetector(QObject *parent)
    : QObject(parent)
{ }

JoinDetector::JoinDetector(MeetingAppWatcher &watcher, UserPreferences &preferences,
                           QObject *parent)
    : QObject(parent)
    , m_watcher(&watcher)
    , m_preferences(&preferences)
{ }

void JoinDetector::start()
{
    if (m_launchObserver)
        return;
    if (!m_watcher)
        m_watcher = &MeetingAppWatcher::shared();
    if (!m_preferences)
        m_preferences = &UserPreferences::shared();
    // Queued: the owner's callback runs after the watcher's look at the
    // processes, never inside it. The preference is read at each launch.
    m_launchObserver = connect(
        m_watcher, &MeetingAppWatcher::meetingAppLaunched, this,
        [this] {
            if (m_preferences->smartSilenceOnJoin() && onMeetingAppLaunched)
                onMeetingAppLaunched();
        },
        Qt::QueuedConnection);
    m_watcher->start();
}

bool JoinDetector::isMeetingURL(const QUrl &url)
{
    const QString host = url.host(QUrl::FullyDecoded).toLower();
    const QString path = url.path(QUrl::FullyDecoded).toLower();
    for (const MeetingServices::HostFragment &fragment : MeetingServices::splitHostFragments()) {
        if (!host.contains(fragment.host))
            continue;
        if (fragment.path.isEmpty() || path.contains(fragment.path))
            return true;
    }
    return false;
}

std::optional<QUrl> JoinDetector::extractJoinURL(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    // Meeting hosts are often written without a scheme ("zoom.us/j/123").
    for (const QUrl &found : LinkScanner::links(text, &MeetingServices::isServiceHost)) {
        const QUrl link = GatewayLinks::unwrap(found);
        if (!isWebScheme(link.scheme().toLower()))
            continue;
        if (isMeetingURL(link))
            return link;
    }
    return std::nullopt;
}

std::optional<JoinLink> JoinDetector::joinURL(const CalendarEvent &event)
{
    // The URL field's scheme is not tested: an application link whose host
    // belongs to a service is a meeting link there.
    if (!event.url.isEmpty() && isMeetingURL(event.url))
        return makeJoinLink(event.url);
    if (const std::optional<QUrl> fromNotes = extractJoinURL(event.notes))
        return makeJoinLink(*fromNotes);
    if (const std::optional<QUrl> fromLocation = extractJoinURL(event.location))
        return makeJoinLink(*fromLocation);
    if (!event.url.isEmpty())
        return makeJoinLink(event.url);
    return std::nullopt;
}

bool JoinDetector::isSafeToOpen(const QUrl &url)
{
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    if (isWebScheme(scheme))
        return !url.host().isEmpty();
    return MeetingServices::urlSchemes().contains(scheme);
}

} // namespace quenrow
