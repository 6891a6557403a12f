#pragma once

#include "platform/calendar/CalendarSource.h"

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace quenrow {

// Downloads one subscribed calendar, asking the server only for what changed
// (If-None-Match, If-Modified-Since). The last good copy lives in the cache
// ($XDG_CACHE_HOME/org.quenrow.Quenrow/calendars/), readable by the user only.
class IcsFeed
{
public:
    struct Response
    {
        enum class Kind { notModified, content, failed };

        Kind kind = Kind::failed;
        QByteArray body;
        QString etag;
        QString lastModified;
        CalendarSourceError error = CalendarSourceError::network;
        QString detail;
    };

    struct Cached
    {
        QByteArray body;
        QString etag;
        QString lastModified;
    };

    IcsFeed(QNetworkAccessManager &network, const QString &location);
    ~IcsFeed();
    IcsFeed(const IcsFeed &) = delete;
    IcsFeed &operator=(const IcsFeed &) = delete;

    // Validators of the copy we hold; sent with the next fetch.
    void setValidators(const QString &etag, const QString &lastModified);
    bool isFetching() const { return !m_reply.isNull(); }
    // Calls `done` once, on the main thread, unless the feed is destroyed first.
    void fetch(std::function<void(const Response &)> done);

    // The cache may be read and written from any thread.
    static std::optional<Cached> readCache(const QString &location);
    static bool writeCache(const QString &location, const Cached &cached);
    static QString cacheFolder();

    // Subscription addresses often carry a private token: logs show the host only.
    static QString redacted(const QString &location);

private:
    QNetworkAccessManager &m_network;
    QUrl m_url;
    QString m_etag;
    QString m_lastModified;
    QPointer<QNetworkReply> m_reply;
};

} // namespace quenrow
