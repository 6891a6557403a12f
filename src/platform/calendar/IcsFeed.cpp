#include "platform/calendar/IcsFeed.h"

#include "BuildInfo.h"
#include "base/AtomicFile.h"
#include "base/JsonWriter.h"
#include "platform/calendar/IcalSourceLoader.h"
#include "platform/paths/XdgPaths.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace quenrow {

namespace {

constexpr int transferTimeoutMs = 60 * 1000;

QString cacheStem(const QString &location)
{
    return IcsFeed::cacheFolder() + u'/'
        + QString::fromLatin1(
               QCryptographicHash::hash(location.toUtf8(), QCryptographicHash::Sha1).toHex());
}

} // namespace

IcsFeed::IcsFeed(QNetworkAccessManager &network, const QString &location)
    : m_network(network)
    , m_url(location)
{ }

IcsFeed::~IcsFeed()
{
    if (m_reply) {
        m_reply->disconnect();
        m_reply->abort();
        m_reply->deleteLater();
    }
}

void IcsFeed::setValidators(const QString &etag, const QString &lastModified)
{
    m_etag = etag;
    m_lastModified = lastModified;
}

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
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received) {
        // A feed larger than any calendar is not read to the end.
        if (received > IcalSourceLoader::maxFileBytes) {
            reply->setProperty("quenrowTooLarge", true);
            reply->abort();
        }
    });
    // The destructor disconnects the reply before it goes, so `this` is alive here.
    QObject::connect(reply, &QNetworkReply::finished, reply, [this, reply, done = std::move(done)] {
        m_reply.clear();
        reply->deleteLater();
        Response response;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply->property("quenrowTooLarge").toBool()) {
            response.error = CalendarSourceError::tooLarge;
        } else if (status == 304) {
            response.kind = Response::Kind::notModified;
        } else if (reply->error() == QNetworkReply::NoError && status >= 200 && status < 300) {
            response.kind = Response::Kind::content;
            response.body = reply->readAll();
            response.etag = QString::fromUtf8(reply->rawHeader("ETag"));
            response.lastModified = QString::fromUtf8(reply->rawHeader("Last-Modified"));
        } else if (status >= 400) {
            response.error = CalendarSourceError::httpStatus;
            response.detail = QStringLiteral("HTTP %1").arg(status);
        } else {
            // errorString() names the address, which may hold a private token.
            response.error = CalendarSourceError::network;
            response.detail = QString::fromLatin1(
                QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(reply->error()));
        }
        done(response);
    });
}

QString IcsFeed::cacheFolder()
{
    return XdgPaths::cacheHome() + u'/' + QString::fromLatin1(BuildInfo::applicationId)
        + QStringLiteral("/calendars");
}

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
    return AtomicFile::writePrivate(stem + QStringLiteral(".ics"), cached.body).ok()
        && AtomicFile::writePrivate(stem + QStringLiteral(".json"), JsonWriter::pretty(meta)).ok();
}

QString IcsFeed::redacted(const QString &location)
{
    const QUrl url(location);
    return url.scheme() + QStringLiteral("://") + url.host() + QStringLiteral("/…");
}

} // namespace quenrow
