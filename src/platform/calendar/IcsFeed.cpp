/*
 * Downloads a calendar feed over HTTP, keeps a copy of it on disk and shortens addresses for
 * display. fetch() sends the validators given to setValidators(), so a server may answer that
 * nothing changed, and reports one Response through its callback when the reply finishes. Timeouts
 * and the size limit do not report by themselves: they abort the reply, and the finished handler
 * works out the cause. The cache stores the body and its validators in two files per address,
 * written so that validators are not left beside a body they do not belong to.
 */
#include "platform/calendar/IcsFeed.h"

#include "BuildInfo.h"
#include "base/AtomicFile.h"
#include "base/Clock.h"
#include "base/JsonWriter.h"
#include "platform/calendar/IcalSourceLoader.h"
#include "platform/paths/XdgPaths.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>

namespace quenrow {

namespace {

// Limits the silence between pieces of data, not the whole download. A server that keeps trickling
// bytes is stopped by fetchDeadline instead.
constexpr int transferTimeoutMs = 60 * 1000;

// Why a download failed, in words a user can act on; never the address.
std::pair<CalendarSourceError, QString> failure(QNetworkReply *reply, int status)
{
    using Error = CalendarSourceError;
    // The status goes first because Qt reports an error for such replies too, and the status says
    // more. Without any response it is 0 and the network error below decides.
    if (status == 404 || status == 410)
        return {Error::httpStatus, QStringLiteral("not found on the server (HTTP %1)").arg(status)};
    if (status == 401 || status == 403)
        return {Error::httpStatus,
                QStringLiteral("the server refused access (HTTP %1)").arg(status)};
    if (status >= 500)
        return {Error::httpStatus, QStringLiteral("the server had an error (HTTP %1)").arg(status)};
    if (status >= 400)
        return {Error::httpStatus,
                QStringLiteral("the server refused the request (HTTP %1)").arg(status)};
    switch (reply->error()) {
    case QNetworkReply::ConnectionRefusedError:
        return {Error::network, QStringLiteral("the server refused the connection")};
    case QNetworkReply::HostNotFoundError:
        return {Error::network, QStringLiteral("the server's name was not found")};
    case QNetworkReply::RemoteHostClosedError:
        return {Error::network, QStringLiteral("the server closed the connection")};
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError:
        // The transfer timeout cancels a reply that stopped sending.
        return {Error::timedOut, QStringLiteral("the server stopped sending")};
    case QNetworkReply::SslHandshakeFailedError:
        return {Error::network, QStringLiteral("the secure connection could not be made")};
    // A redirect to another scheme (file:, ftp:) or from https to http.
    case QNetworkReply::ProtocolUnknownError:
    case QNetworkReply::InsecureRedirectError:
        return {Error::network, QStringLiteral("redirected to an unsafe address")};
    case QNetworkReply::TooManyRedirectsError:
        return {Error::network, QStringLiteral("redirected too many times")};
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
    case QNetworkReply::UnknownProxyError:
        return {Error::network, QStringLiteral("the proxy failed")};
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
        return {Error::network, QStringLiteral("no network connection")};
    default:
        break;
    }
    // 304 does not get here, as fetch() handles it before asking for a failure.
    if (status >= 300 && status < 400)
        return {Error::network,
                QStringLiteral("redirected without a new address (HTTP %1)").arg(status)};
    return {Error::network, QStringLiteral("the download failed")};
}

// The hash gives a file name of fixed length without characters a path can't hold. Both cache
// files of an address share this stem.
QString cacheStem(const QString &location)
{
    return IcsFeed::cacheFolder() + u'/'
        + QString::fromLatin1(
               QCryptographicHash::hash(location.toUtf8(), QCryptographicHash::Sha1).toHex());
}

} // namespace

IcsFeed::IcsFeed(QNetworkAccessManager &network, Clock &clock, const QString &location)
    : m_network(network)
    , m_clock(clock)
    , m_deadline(clock.createTimer())
    , m_url(location)
{ }

// abort() emits finished, and its handler would use this object and call `done` during
// destruction. So the signals are cut first, and the timer, whose callback holds the bare reply
// pointer, is stopped before that.
IcsFeed::~IcsFeed()
{
    m_deadline->stop();
    if (m_reply) {
        m_reply->disconnect();
        m_reply->abort();
        m_reply->deleteLater();
    }
}

// These go out with the next fetch(). An empty one sends no header, and with both empty the server
// is asked for the full body.
void IcsFeed::setValidators(const QString &etag, const QString &lastModified)
{
    m_etag = etag;
    m_lastModified = lastModified;
}

// `done` is called from the reply's finished signal. One fetch at a time: a second call would take
// over m_reply and the deadline callback of the first.
void IcsFeed::fetch(std::function<void(const Response &)> done)
{
    QNetworkRequest request(m_url);
    request.setRawHeader("Accept", "text/calendar, */*;q=0.5");
    request.setHeader(QNetworkRequest::UserAgentHeader,
                      QByteArray(BuildInfo::productName) + '/' + BuildInfo::version);
    if (!m_etag.isEmpty())
        request.setRawHeader("If-None-Match", m_etag.toUtf8());
    if (!m_lastModified.isEmpty())
        request.setRawHeader("If-Modified-Since", m_lastModified.toUtf8());
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(transferTimeoutMs);

    QNetworkReply *reply = m_network.get(request);
    m_reply = reply;
    // An abort from here ends with the same Qt error as the transfer timeout. The property set
    // before it lets the finished handler tell the two apart. The order matters, since abort()
    // emits finished.
    m_deadline->setCallback([reply] {
        reply->setProperty("quenrowDeadline", true);
        reply->abort();
    });
    m_deadline->start(fetchDeadline);
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received) {
        // A feed larger than any calendar is not read to the end.
        if (received > IcalSourceLoader::maxFileBytes) {
            reply->setProperty("quenrowTooLarge", true);
            reply->abort();
        }
    });
    // The destructor disconnects the reply before it goes, so `this` is alive here.
    QObject::connect(reply, &QNetworkReply::finished, reply, [this, reply, done = std::move(done)] {
        // Cleared before `done` runs, so a destructor called from there does not abort a reply
        // that has already ended. The deadline stops here too, because the reply is about to be
        // deleted.
        m_reply.clear();
        m_deadline->stop();
        reply->deleteLater();
        Response response;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // The marks are checked before the status: a reply aborted midway may already carry status
        // 200.
        if (reply->property("quenrowTooLarge").toBool()) {
            response.error = CalendarSourceError::tooLarge;
            response.detail = QStringLiteral("it is larger than %1 MB")
                                  .arg(IcalSourceLoader::maxFileBytes / (1024 * 1024));
        } else if (reply->property("quenrowDeadline").toBool()) {
            response.error = CalendarSourceError::timedOut;
            response.detail = QStringLiteral("the download took longer than %1 seconds")
                                  .arg(fetchDeadline.count());
        } else if (status == 304) {
            // Carries no body. The content that belongs to the validators sent is still the
            // current one.
            response.kind = Response::Kind::notModified;
        } else if (reply->error() == QNetworkReply::NoError && status >= 200 && status < 300) {
            response.kind = Response::Kind::content;
            response.body = reply->readAll();
            response.etag = QString::fromUtf8(reply->rawHeader("ETag"));
            response.lastModified = QString::fromUtf8(reply->rawHeader("Last-Modified"));
        } else {
            // Not errorString(): it names the address, which may hold a private token.
            std::tie(response.error, response.detail) = failure(reply, status);
        }
        // Comes last: nothing of this object is used after the callback.
        done(response);
    });
}

QString IcsFeed::cacheFolder()
{
    return XdgPaths::cacheHome() + u'/' + QString::fromLatin1(BuildInfo::applicationId)
        + QStringLiteral("/calendars");
}

// Without a readable body of acceptable size there is no cache entry. A missing, oversized or
// broken .json only leaves the validators empty, and the next fetch then downloads in full.
std::optional<IcsFeed::Cached> IcsFeed::readCache(const QString &location)
{
    const QString stem = cacheStem(location);
    QFile body(stem + QStringLiteral(".ics"));
    if (!body.open(QIODevice::ReadOnly) || body.size() > IcalSourceLoader::maxFileBytes)
        return std::nullopt;
    Cached cached;
    cached.body = body.readAll();

    // The validators only count when they belong to this address.
    QFile meta(stem + QStringLiteral(".json"));
    if (meta.open(QIODevice::ReadOnly) && meta.size() < 64 * 1024) {
        const QJsonObject object = QJsonDocument::fromJson(meta.readAll()).object();
        // Broken JSON parses to an empty object, whose location does not match either.
        if (object.value(QStringLiteral("location")).toString() == location) {
            cached.etag = object.value(QStringLiteral("etag")).toString();
            cached.lastModified = object.value(QStringLiteral("lastModified")).toString();
        }
    }
    return cached;
}

bool IcsFeed::writeCache(const QString &location, const Cached &cached)
{
    if (!QDir().mkpath(cacheFolder()))
        return false;
    const QString stem = cacheStem(location);
    const QJsonObject meta {
        {QStringLiteral("etag"), cached.etag},
        {QStringLiteral("lastModified"), cached.lastModified},
        {QStringLiteral("location"), location},
    };
    // The body first: validators without their body would hide a change.
    QFile::remove(stem + QStringLiteral(".json"));
    // The && skips the validators when the body could not be written. Stopping between the two
    // leaves a body without validators, which costs one full download. False can therefore also
    // mean that the body was stored but its validators were not.
    return AtomicFile::writePrivate(stem + QStringLiteral(".ics"), cached.body).ok()
        && AtomicFile::writePrivate(stem + QStringLiteral(".json"), JsonWriter::pretty(meta)).ok();
}

// Builds the text from host, port and at most the file name, so user name, password, query and
// fragment do not appear.
QString IcsFeed::redacted(const QString &location)
{
    const QUrl url(location);
    QString text = url.host();
    if (url.port() != -1)
        text += u':' + QString::number(url.port());
    // A long run of letters and digits may be a token; so may a name without
    // an extension. Shorter names with one are the usual "basic.ics".
    static const QRegularExpression fileName(
        QStringLiteral("^(?!.*[A-Za-z0-9]{17})[A-Za-z0-9_-]{1,40}\\.(ics|ical|ifb|icalendar)$"),
        QRegularExpression::CaseInsensitiveOption);
    // The pattern turns down names with 17 or more letters and digits in a row, or with over 40
    // characters before the extension. An address that ends in a slash has an empty name and does
    // not match.
    const QString name = url.fileName();
    // The path "/basic.ics" is shown in full and "/a/b/basic.ics" becomes "/…/basic.ics". With a
    // name that does not match, only "/…" shows that there was a path; an empty path or "/" adds
    // nothing.
    if (fileName.match(name).hasMatch())
        text += (url.path() == u'/' + name ? QStringLiteral("/") : QStringLiteral("/…/")) + name;
    else if (!url.path().isEmpty() && url.path() != u"/")
        text += QStringLiteral("/…");
    return text;
}

} // namespace quenrow
