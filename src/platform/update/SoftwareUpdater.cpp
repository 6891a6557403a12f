/*
 * Fetches an update feed on a timer or on request and reports the outcome by signal. A check runs
 * from check() through the network reply to finish(), which ends in one of checkFailed,
 * updateFound or noUpdateFound. The time of the last check is kept in the user defaults, and
 * scheduleNext() derives the timer from it, so the rhythm survives a restart. The timer stays
 * stopped until startUpdater(), while checkForUpdates() works without it.
 */
#include "platform/update/SoftwareUpdater.h"

#include "base/Logging.h"
#include "platform/defaults/UserDefaults.h"

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace quenrow {

QUENROW_LOGGING_CATEGORY(lcUpdater, "Updater")

using namespace std::chrono;

const QString SoftwareUpdater::automaticChecksKey = QStringLiteral("updateAutomaticChecksEnabled");
const QString SoftwareUpdater::lastCheckKey = QStringLiteral("updateLastCheckTime");

namespace {

// Feeds travel over https; plain http is accepted only from this machine.
bool acceptableFeed(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    if (url.scheme() == u"https")
        return true;
    const QHostAddress host(url.host());
    return url.scheme() == u"http"
        && (url.host() == u"localhost" || (!host.isNull() && host.isLoopback()));
}

} // namespace

SoftwareUpdater::SoftwareUpdater(UserDefaults &defaults, Clock &clock,
                                 const QString &currentVersion, QObject *parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_clock(clock)
    , m_currentVersion(currentVersion)
    , m_timer(clock.createTimer())
{
    m_timer->setCallback([this] { check(false); });
}

SoftwareUpdater::~SoftwareUpdater()
{
    if (m_reply)
        m_reply->abort();
}

void SoftwareUpdater::setFeedURLProvider(std::function<QUrl()> provider)
{
    // Asked at the start of each check, so a changed address takes effect at the next one. Without
    // a provider the address is empty and the check fails.
    m_feedURL = std::move(provider);
}

void SoftwareUpdater::setAllowedChannelsProvider(std::function<QSet<QString>()> provider)
{
    m_allowedChannels = std::move(provider);
}

void SoftwareUpdater::startUpdater()
{
    m_started = true;
    scheduleNext();
}

bool SoftwareUpdater::automaticallyChecksForUpdates() const
{
    return m_defaults.boolValue(automaticChecksKey);
}

void SoftwareUpdater::setAutomaticallyChecksForUpdates(bool enabled)
{
    // Saved first, because scheduleNext() reads the setting back. Turning checks off stops the
    // timer but not a request already under way.
    m_defaults.setValue(automaticChecksKey, enabled);
    scheduleNext();
}

void SoftwareUpdater::checkForUpdates()
{
    check(true);
}

void SoftwareUpdater::resetUpdateCycle()
{
    ++m_resetCount;
    scheduleNext();
}

bool SoftwareUpdater::isScheduled() const
{
    return m_timer->isActive();
}

void SoftwareUpdater::scheduleNext()
{
    m_timer->stop();
    if (!m_started || !automaticallyChecksForUpdates())
        return;
    milliseconds delay = 0ms;
    // With an interval of 24 hours, say, a check 20 hours ago leaves 4 hours, and one 30 hours ago
    // gives -6, raised to 0. Without a stored time the check is due at once.
    if (const auto last = m_defaults.dateValue(lastCheckKey)) {
        const qint64 sinceLast = last->msecsTo(m_clock.now());
        // A clock set backwards must not postpone checks for years.
        if (sinceLast >= 0)
            delay = std::max(milliseconds(checkInterval) - milliseconds(sinceLast), 0ms);
    }
    if (m_firstSchedule)
        delay = std::max<milliseconds>(delay, firstCheckDelay);
    // Cleared only when a check is really scheduled, so automatic checks first switched on later
    // still get the first delay.
    m_firstSchedule = false;
    m_timer->start(delay);
}

void SoftwareUpdater::check(bool userInitiated)
{
    if (m_reply) {
        // One check at a time; a user's request joins the one under way.
        if (userInitiated)
            m_reply->setProperty("userInitiated", true);
        return;
    }
    const QUrl feed = m_feedURL ? m_feedURL() : QUrl();
    if (!acceptableFeed(feed)) {
        const QString message =
            QStringLiteral("The update address \"%1\" is not a secure web address.")
                .arg(feed.toString());
        qCWarning(lcUpdater).noquote() << message;
        // A refused address counts as a check; otherwise the stored time would stay old and the
        // timer could fire again at once, over and over.
        m_defaults.setValue(lastCheckKey, m_clock.now());
        scheduleNext();
        Q_EMIT checkFailed(message, userInitiated);
        return;
    }
    if (!m_network)
        m_network = new QNetworkAccessManager(this);
    QNetworkRequest request(feed);
    request.setTransferTimeout(30000);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    m_reply = m_network->get(request);
    m_reply->setProperty("userInitiated", userInitiated);
    m_feed.clear();
    // The cap holds for the bytes on the wire (compressed or not) and for what they
    // inflate to; a feed announced as too large is not read at all.
    const auto refuseBeyond = [reply = m_reply](qint64 bytes) {
        if (bytes <= maximumFeedBytes)
            return false;
        // Set before abort(), which emits finished() and so runs finish(), where the property is
        // read.
        reply->setProperty("tooLarge", true);
        reply->abort();
        return true;
    };
    connect(m_reply, &QNetworkReply::metaDataChanged, m_reply, [reply = m_reply, refuseBeyond] {
        refuseBeyond(reply->header(QNetworkRequest::ContentLengthHeader).toLongLong());
    });
    connect(m_reply, &QNetworkReply::downloadProgress, m_reply, refuseBeyond);
    connect(m_reply, &QNetworkReply::readyRead, m_reply, [this, reply = m_reply, refuseBeyond] {
        // Reads up to one byte past the cap, enough to tell a full feed from an oversized one:
        // with a cap of 100 and 90 held, up to 11 are read and 101 is refused.
        m_feed += reply->read(maximumFeedBytes + 1 - m_feed.size());
        refuseBeyond(m_feed.size() + reply->bytesAvailable());
    });
    // The property is read at the end, not captured now, because a user's request may join
    // meanwhile.
    connect(m_reply, &QNetworkReply::finished, this,
            [this, reply = m_reply] { finish(reply, reply->property("userInitiated").toBool()); });
}

void SoftwareUpdater::finish(QNetworkReply *reply, bool userInitiated)
{
    reply->deleteLater();
    // Cleared before any signal, so a slot that calls checkForUpdates() starts a new check instead
    // of joining the finished one.
    m_reply = nullptr;
    m_defaults.setValue(lastCheckKey, m_clock.now());
    scheduleNext();

    // Comes before the general error test, since abort() leaves an error on the reply as well.
    if (reply->property("tooLarge").toBool()) {
        const QString message = QStringLiteral("The update feed is too large.");
        qCWarning(lcUpdater).noquote() << message;
        Q_EMIT checkFailed(message, userInitiated);
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        const QString message =
            QStringLiteral("Could not reach the update server: %1").arg(reply->errorString());
        // Offline or behind a firewall is common; the next check tries again.
        qCInfo(lcUpdater).noquote() << message;
        Q_EMIT checkFailed(message, userInitiated);
        return;
    }
    // Takes what arrived after the last readyRead; the exchange below leaves m_feed empty.
    m_feed += reply->readAll();
    const auto items = UpdateFeed::parse(std::exchange(m_feed, QByteArray()));
    if (!items.ok()) {
        qCWarning(lcUpdater).noquote() << items.error();
        Q_EMIT checkFailed(items.error(), userInitiated);
        return;
    }
    const QSet<QString> channels = m_allowedChannels ? m_allowedChannels() : QSet<QString>();
    if (const auto newest = UpdateFeed::newestUpdate(*items, m_currentVersion, channels)) {
        qCInfo(lcUpdater).noquote() << "Quenrow" << newest->displayVersion << "is available";
        Q_EMIT updateFound(*newest, userInitiated);
    } else {
        Q_EMIT noUpdateFound(userInitiated);
    }
}

} // namespace quenrow
