#include "base/ManualClock.h"
#include "platform/calendar/IcalCalendarDatabase.h"
#include "platform/calendar/IcsFeed.h"
#include "support/CalendarTesting.h"
#include "support/IsolatedHome.h"
#include "support/LogCapture.h"
#include "support/LoopbackHttpServer.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <atomic>

using namespace quenrow;
using namespace quenrow::test;

namespace {

QByteArray feed(const QByteArray &summary)
{
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\nX-WR-CALNAME:Team\r\n"
           "BEGIN:VEVENT\r\nUID:standup\r\nDTSTART:20260105T093000Z\r\nDURATION:PT15M\r\n"
           "RRULE:FREQ=DAILY\r\nSUMMARY:"
        + summary + "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
}

// A small HTTP/1.1 server on loopback that serves one calendar with an ETag
// and answers If-None-Match with 304, as subscription servers do.
class CalendarServer : public QObject
{
public:
    CalendarServer()
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection())
                serve(socket);
        });
    }

    bool listen() { return m_server.listen(QHostAddress::LocalHost); }
    void close() { m_server.close(); }
    QString url(const QString &path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path);
    }

    QByteArray body;
    QByteArray etag;
    int status = 200; // answers other than 200 and 304 come with a short text
    QList<QByteArray> requests; // the request heads, as received

private:
    void serve(QTcpSocket *socket)
    {
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
            QByteArray &head = m_pending[socket];
            head += socket->readAll();
            if (!head.contains("\r\n\r\n"))
                return;
            requests.append(head);
            respond(socket, head);
            m_pending.remove(socket);
        });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }

    void respond(QTcpSocket *socket, const QByteArray &head)
    {
        QByteArray ifNoneMatch;
        for (const QByteArray &line : head.split('\n')) {
            if (line.toLower().startsWith("if-none-match:"))
                ifNoneMatch = line.mid(14).trimmed();
        }
        QByteArray response;
        if (status != 200) {
            response = "HTTP/1.1 " + QByteArray::number(status)
                + " Error\r\nContent-Length: 5\r\nConnection: close\r\n\r\nerror";
        } else if (!etag.isEmpty() && ifNoneMatch == etag) {
            response =
                "HTTP/1.1 304 Not Modified\r\nETag: " + etag + "\r\nConnection: close\r\n\r\n";
        } else {
            response = "HTTP/1.1 200 OK\r\nContent-Type: text/calendar; charset=utf-8\r\n"
                       "Content-Length: "
                + QByteArray::number(body.size()) + "\r\n"
                + (etag.isEmpty() ? QByteArray() : "ETag: " + etag + "\r\n")
                + "Connection: close\r\n\r\n" + body;
        }
        socket->write(response);
        socket->disconnectFromHost();
    }

    QTcpServer m_server;
    QHash<QTcpSocket *, QByteArray> m_pending;
};

QStringList titles(const QList<CalendarEvent> &events)
{
    QStringList result;
    for (const CalendarEvent &event : events)
        result.append(event.title.value_or(QString()));
    return result;
}

} // namespace

// Subscribed calendars: downloaded in the background, cached, revalidated with
// their ETag every poll, and kept when a download fails.
class TestIcsFeed : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<IsolatedHome> m_home;
    std::unique_ptr<ManualClock> m_clock;
    std::unique_ptr<CalendarServer> m_server;

    std::unique_ptr<IcalCalendarDatabase> openDatabase()
    {
        auto database = std::make_unique<IcalCalendarDatabase>(*m_clock);
        if (!waitUntilLoaded(*database))
            qFatal("the calendar database did not finish loading");
        return database;
    }

    QList<CalendarEvent> today(const CalendarDatabase &database)
    {
        return database.events(m_clock->now(), m_clock->now().addDays(1), std::nullopt);
    }

    void poll(IcalCalendarDatabase &database)
    {
        m_clock->advance(IcalCalendarDatabase::pollInterval);
        QVERIFY(database.isLoading());
        QVERIFY(waitUntilLoaded(database));
    }

private Q_SLOTS:
    void init()
    {
        m_home = std::make_unique<IsolatedHome>();
        m_clock = std::make_unique<ManualClock>(); // 2026-01-05 09:00 UTC
        m_server = std::make_unique<CalendarServer>();
        QVERIFY(m_server->listen());
        m_server->body = feed("Standup");
        m_server->etag = "\"v1\"";
    }

    void cleanup()
    {
        m_server.reset();
        m_clock.reset();
        m_home.reset();
    }

    void fetchedCachedAndRevalidated()
    {
        auto database = openDatabase();
        const auto source = database->addSource(CalendarSource::Kind::url,
                                                m_server->url(QStringLiteral("/team.ics")));
        QVERIFY(source.ok());
        QVERIFY(waitUntilLoaded(*database));
        QCOMPARE(titles(today(*database)), {QStringLiteral("Standup")});
        QCOMPARE(database->eventCalendars().first().title, QStringLiteral("Team"));
        QCOMPARE(database->eventCalendars().first().sourceTitle,
                 QStringLiteral("Subscribed calendars"));
        QCOMPARE(m_server->requests.size(), 1);
        QVERIFY(m_server->requests.first().startsWith("GET /team.ics HTTP/1.1\r\n"));

        const QStringList cached =
            QDir(IcsFeed::cacheFolder()).entryList({QStringLiteral("*.ics")}, QDir::Files);
        QCOMPARE(cached.size(), 1);
        const QString cacheFile = IcsFeed::cacheFolder() + u'/' + cached.first();
        QCOMPARE(QFile::permissions(cacheFile) & (QFile::ReadGroup | QFile::ReadOther),
                 QFile::Permissions());

        // Unchanged on the server: 304, nothing to report.
        QSignalSpy changed(database.get(), &CalendarDatabase::changed);
        poll(*database);
        QCOMPARE(m_server->requests.size(), 2);
        QVERIFY(m_server->requests.last().contains("If-None-Match: \"v1\"\r\n"));
        QCOMPARE(changed.count(), 0);
        QCOMPARE(titles(today(*database)), {QStringLiteral("Standup")});
        QCOMPARE(database->sourceStatus(source->identifier).state,
                 CalendarSourceStatus::State::ready);

        // Changed on the server: one change signal, the new content cached.
        m_server->body = feed("Daily sync");
        m_server->etag = "\"v2\"";
        poll(*database);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(titles(today(*database)), {QStringLiteral("Daily sync")});
        QFile cache(cacheFile);
        QVERIFY(cache.open(QIODevice::ReadOnly));
        QCOMPARE(cache.readAll(), feed("Daily sync"));

        // A login page instead of the calendar: the last good content stays and
        // the next poll still asks for changes against it.
        m_server->body = "<html><body>Please sign in</body></html>";
        m_server->etag = "\"login\"";
        poll(*database);
        QCOMPARE(titles(today(*database)), {QStringLiteral("Daily sync")});
        CalendarSourceStatus status = database->sourceStatus(source->identifier);
        QCOMPARE(status.state, CalendarSourceStatus::State::failed);
        QCOMPARE(*status.error, CalendarSourceError::malformed);
        QVERIFY(status.hasContent);
        poll(*database);
        QVERIFY(m_server->requests.last().contains("If-None-Match: \"v2\"\r\n"));

        m_server->status = 503;
        poll(*database);
        QCOMPARE(*database->sourceStatus(source->identifier).error,
                 CalendarSourceError::httpStatus);
        m_server->close();
        m_server->status = 200;
        poll(*database);
        QCOMPARE(*database->sourceStatus(source->identifier).error, CalendarSourceError::network);
        QCOMPARE(titles(today(*database)), {QStringLiteral("Daily sync")});
        QCOMPARE(changed.count(), 1);
    }

    void refreshDoesNotWaitForThePoll()
    {
        auto database = openDatabase();
        QVERIFY(
            database
                ->addSource(CalendarSource::Kind::url, m_server->url(QStringLiteral("/team.ics")))
                .ok());
        QVERIFY(waitUntilLoaded(*database));
        m_server->body = feed("Daily sync");
        m_server->etag = "\"v2\"";
        database->refresh(); // after a wake from sleep, say
        QVERIFY(waitUntilLoaded(*database));
        QCOMPARE(titles(today(*database)), {QStringLiteral("Daily sync")});
        QCOMPARE(m_server->requests.size(), 2);
    }

    void restartServesTheCacheFirst()
    {
        QString location;
        {
            auto database = openDatabase();
            location = m_server->url(QStringLiteral("/team.ics"));
            QVERIFY(database->addSource(CalendarSource::Kind::url, location).ok());
            QVERIFY(waitUntilLoaded(*database));
        }

        // Back online: the cached copy is revalidated, not downloaded again.
        {
            auto database = openDatabase();
            QCOMPARE(titles(today(*database)), {QStringLiteral("Standup")});
            QCOMPARE(m_server->requests.size(), 2);
            QVERIFY(m_server->requests.last().contains("If-None-Match: \"v1\"\r\n"));
        }

        // Offline: the cache alone makes the calendar readable.
        m_server->close();
        auto database = std::make_unique<IcalCalendarDatabase>(*m_clock);
        QSignalSpy changed(database.get(), &CalendarDatabase::changed);
        QVERIFY(waitUntilLoaded(*database));
        QVERIFY(database->hasReadableSource());
        QCOMPARE(titles(today(*database)), {QStringLiteral("Standup")});
        const CalendarSourceStatus status =
            database->sourceStatus(database->sources().first().identifier);
        QCOMPARE(*status.error, CalendarSourceError::network);
        QVERIFY(status.hasContent);
        QCOMPARE(changed.count(), 1);
    }

    void unreachableWithoutCacheIsNotReadable()
    {
        m_server->close();
        auto database = openDatabase();
        QVERIFY(
            database
                ->addSource(CalendarSource::Kind::url, m_server->url(QStringLiteral("/team.ics")))
                .ok());
        QVERIFY(waitUntilLoaded(*database));
        QVERIFY(!database->hasReadableSource());
        QVERIFY(database->eventCalendars().isEmpty());
        const CalendarSourceStatus status =
            database->sourceStatus(database->sources().first().identifier);
        QCOMPARE(status.state, CalendarSourceStatus::State::failed);
        QVERIFY(!status.hasContent);
    }

    // Each failure is logged once and shown in plain words, naming the source
    // by its title and never by its private path or query.
    void failuresAreToldInPlainWords_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<CalendarSourceError>("error");
        QTest::addColumn<QString>("detail");

        QTest::newRow("not found") << "/missing.ics" << CalendarSourceError::httpStatus
                                   << "not found on the server (HTTP 404)";
        QTest::newRow("access refused") << "/login-required.ics" << CalendarSourceError::httpStatus
                                        << "the server refused access (HTTP 403)";
        QTest::newRow("server error") << "/broken.ics" << CalendarSourceError::httpStatus
                                      << "the server had an error (HTTP 503)";
        QTest::newRow("a sign-in page, not a calendar")
            << "/sign-in.ics" << CalendarSourceError::malformed
            << "it is a web page, not a calendar";
        QTest::newRow("redirected to a local file")
            << "/moved.ics" << CalendarSourceError::network << "redirected to an unsafe address";
        QTest::newRow("connection refused")
            << "refused" << CalendarSourceError::network << "the server refused the connection";
        QTest::newRow("trickles past the deadline")
            << "/trickle.ics" << CalendarSourceError::timedOut
            << "the download took longer than 60 seconds";
    }

    void failuresAreToldInPlainWords()
    {
        QFETCH(QString, path);
        QFETCH(CalendarSourceError, error);
        QFETCH(QString, detail);

        LoopbackHttpServer server;
        const auto requested = std::make_shared<std::atomic_int>(0);
        auto &routes = server.server();
        routes.Get(
            "/private-8f3k2/missing.ics",
            [](const httplib::Request &, httplib::Response &response) { response.status = 404; });
        routes.Get(
            "/private-8f3k2/login-required.ics",
            [](const httplib::Request &, httplib::Response &response) { response.status = 403; });
        routes.Get(
            "/private-8f3k2/broken.ics",
            [](const httplib::Request &, httplib::Response &response) { response.status = 503; });
        routes.Get("/private-8f3k2/sign-in.ics",
                   [](const httplib::Request &, httplib::Response &response) {
                       response.set_content("<!DOCTYPE html><html><body>Sign in</body></html>",
                                            "text/html");
                   });
        routes.Get("/private-8f3k2/moved.ics",
                   [](const httplib::Request &, httplib::Response &response) {
                       response.set_redirect("file:///etc/passwd");
                   });
        server.serveTrickle("/private-8f3k2/trickle.ics", "text/calendar", requested);
        QVERIFY(server.start());

        QString location = server.url(QStringLiteral("/private-8f3k2") + path);
        if (path == u"refused") {
            QTcpServer closed;
            QVERIFY(closed.listen(QHostAddress::LocalHost));
            location = QStringLiteral("http://127.0.0.1:%1/private-8f3k2/team.ics")
                           .arg(closed.serverPort());
        }
        location += QStringLiteral("?token=s3cr3t");

        LogCapture log;
        auto database = openDatabase();
        const auto source =
            database->addSource(CalendarSource::Kind::url, location, QStringLiteral("Team"));
        QVERIFY(source.ok());
        if (path == u"/trickle.ics") {
            QTRY_COMPARE(requested->load(), 1);
            QVERIFY(database->isLoading());
            m_clock->advance(IcsFeed::fetchDeadline - std::chrono::seconds(1));
            // Whatever the advance queued runs before this marker.
            bool settled = false;
            QMetaObject::invokeMethod(
                database.get(), [&settled] { settled = true; }, Qt::QueuedConnection);
            QTRY_VERIFY(settled);
            QVERIFY(database->isLoading());
            m_clock->advance(std::chrono::seconds(1));
        }
        QVERIFY(waitUntilLoaded(*database));

        const CalendarSourceStatus status = database->sourceStatus(source->identifier);
        QCOMPARE(status.state, CalendarSourceStatus::State::failed);
        QCOMPARE(status.error, std::optional(error));
        QCOMPARE(status.detail, detail);
        const QStringList messages = log.messages(QStringLiteral("CalendarDatabase"));
        QCOMPARE(messages.size(), 1);
        QVERIFY2(messages.first().contains(u"\"Team\" (127.0.0.1:"), qPrintable(messages.first()));
        const QString file = path == u"refused" ? QStringLiteral("/team.ics") : path;
        QVERIFY2(
            messages.first().endsWith(QStringLiteral("/…") + file + QStringLiteral("): ") + detail),
            qPrintable(messages.first()));
        QVERIFY(!messages.first().contains(QLatin1String("s3cr3t")));
        QVERIFY(!messages.first().contains(QLatin1String("private-8f3k2")));
    }

    void redactedAddresses_data()
    {
        QTest::addColumn<QString>("location");
        QTest::addColumn<QString>("shown");
        QTest::newRow("file name kept")
            << "https://calendar.example.org/dav/private-8f3k2/basic.ics?token=s3cr3t"
            << "calendar.example.org/…/basic.ics";
        QTest::newRow("at the root") << "https://example.org/team.ics"
                                     << "example.org/team.ics";
        QTest::newRow("port kept") << "http://127.0.0.1:8080/a/b.ics"
                                   << "127.0.0.1:8080/…/b.ics";
        QTest::newRow("a token as the file name")
            << "https://example.org/feeds/9f86d081884c7d659a2feaa0c55ad015.ics"
            << "example.org/…";
        QTest::newRow("a file name without an extension")
            << "https://example.org/export/s3cr3tt0ken"
            << "example.org/…";
        QTest::newRow("host only") << "https://example.org/"
                                   << "example.org";
    }

    void redactedAddresses()
    {
        QFETCH(QString, location);
        QFETCH(QString, shown);
        QCOMPARE(IcsFeed::redacted(location), shown);
    }

    void removedWhileDownloading()
    {
        // A server that never answers keeps the download in flight.
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        auto database = openDatabase();
        const auto source = database->addSource(
            CalendarSource::Kind::url,
            QStringLiteral("http://127.0.0.1:%1/slow.ics").arg(silent.serverPort()));
        QVERIFY(source.ok());
        QVERIFY(QTest::qWaitFor([&] { return silent.hasPendingConnections(); }));
        QVERIFY(database->isLoading());
        QVERIFY(database->removeSource(source->identifier).ok());
        QVERIFY(!database->isLoading());
    }
};

QTEST_GUILESS_MAIN(TestIcsFeed)
#include "tst_IcsFeed.moc"
