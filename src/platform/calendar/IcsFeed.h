#pragma once

#include "platform/calendar/CalendarSource.h"

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace quenrow {

class Clock;
class Timer;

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
        QString detail; // in plain words, without the address
    };

    struct Cached
    {
        QByteArray body;
        QString etag;
        QString lastModified;
    };

    // A fetch that has not finished by then is given up, however steadily the
    // server trickles; a stall without any data ends it sooner.
    static constexpr std::chrono::seconds fetchDeadline {60};

    IcsFeed(QNetworkAccessManager &network, Clock &clock, const QString &location);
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

    // Subscription addresses often carry a private token in their path or
    // query: what logs and the settings show is the host and, when it cannot be
    // a token, the file name ("calendar.example.org/…/basic.ics").
    static QString redacted(const QString &location);

private:
    QNetworkAccessManager &m_network;
    Clock &m_clock;
    std::unique_ptr<Timer> m_deadline;
    QUrl m_url;
    QString m_etag;
    QString m_lastModified;
    QPointer<QNetworkReply> m_reply;
};

} // namespace quenrow
