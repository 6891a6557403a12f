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

namespace {

struct LinkParts
{
    QString host;
    QString path;
};

LinkParts partsOf(const QUrl &url)
{
    return {url.host(QUrl::FullyDecoded).toLower(), url.path(QUrl::FullyDecoded).toLower()};
}

// The service whose join form the link has, or an empty id.
QString joinFormService(const LinkParts &link)
{
    for (const MeetingServices::JoinForm &form : MeetingServices::joinForms()) {
        if (MeetingServices::isSameOrSubdomain(link.host, form.host)
            && form.path.match(link.path).hasMatch())
            return form.serviceId;
    }
    return {};
}

// The service a link belongs to, or an empty id. A fragment's host counts
// only as that host or a subdomain of it ("zoom.us.example.net" is not Zoom),
// and its path only as the beginning of the link's path.
QString serviceOf(const QUrl &url)
{
    const LinkParts link = partsOf(url);
    for (const MeetingService &service : MeetingServices::all()) {
        for (const QString &fragment : service.hostFragments) {
            const qsizetype slash = fragment.indexOf(u'/');
            const QString host = fragment.left(slash).toLower();
            const QString path = slash < 0 ? QString() : fragment.mid(slash).toLower();
            if (MeetingServices::isSameOrSubdomain(link.host, host) && link.path.startsWith(path))
                return service.id;
        }
    }
    return joinFormService(link);
}

bool isJoinForm(const QUrl &url, const QString &service)
{
    return joinFormService(partsOf(url)) == service;
}

} // namespace

bool JoinDetector::isMeetingURL(const QUrl &url)
{
    return !serviceOf(url).isEmpty();
}

std::optional<MeetingService> JoinDetector::service(const QUrl &url)
{
    const QString id = serviceOf(url);
    for (const MeetingService &known : MeetingServices::all()) {
        if (!id.isEmpty() && known.id == id)
            return known;
    }
    return std::nullopt;
}

std::optional<QUrl> JoinDetector::extractJoinURL(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    std::optional<QUrl> first;
    QString firstService;
    QList<QUrl> candidates;
    // Meeting hosts are often written without a scheme ("zoom.us/j/123").
    for (const QUrl &found : LinkScanner::links(text, &MeetingServices::isServiceHost)) {
        const QUrl link = GatewayLinks::unwrap(found);
        if (!isWebScheme(link.scheme().toLower()))
            continue;
        const QString service = serviceOf(link);
        if (service.isEmpty())
            continue;
        if (!first) {
            first = link;
            firstService = service;
        }
        // Invitations put the calendar download, help and sign-in pages of the
        // meeting's own host before its join link: that one wins.
        if (service == firstService && isJoinForm(link, service))
            return link;
    }
    return first;
}

std::optional<JoinLink> JoinDetector::joinURL(const CalendarEvent &event)
{
    // The URL field's scheme is not tested: an application link whose host
    // belongs to a service is a meeting link there. Gateways wrap it as they
    // wrap links in the notes.
    const QUrl url = event.url.isEmpty() ? event.url : GatewayLinks::unwrap(event.url);
    if (!url.isEmpty() && isMeetingURL(url))
        return makeJoinLink(url);
    if (const std::optional<QUrl> fromNotes = extractJoinURL(event.notes))
        return makeJoinLink(*fromNotes);
    if (const std::optional<QUrl> fromLocation = extractJoinURL(event.location))
        return makeJoinLink(*fromLocation);
    if (!url.isEmpty())
        return makeJoinLink(url);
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
