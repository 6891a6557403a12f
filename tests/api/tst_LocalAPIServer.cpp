#include "FakeSecretStore.h"
#include "IsolatedHome.h"
#include "LogCapture.h"
#include "PlantedFile.h"
#include "api/ConsumerStore.h"
#include "api/LocalAPIServer.h"
#include "base/ManualClock.h"
#include "base/Uuid.h"
#include "meetings/MeetingStore.h"
#include "platform/paths/DataFolders.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <arpa/inet.h>
#include <cerrno>
#include <future>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace quenrow;
using namespace quenrow::test;

namespace {

struct Answer
{
    int status = 0;
    QByteArray body;
    httplib::Headers headers;
    QByteArray header(const char *name) const
    {
        const auto it = headers.find(name);
        return it == headers.end() ? QByteArray() : QByteArray::fromStdString(it->second);
    }
};

const QUuid meetingId(QStringLiteral("{0F0E0D0C-0B0A-4908-8706-050403020100}"));

} // namespace

class TestLocalAPIServer : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<IsolatedHome> m_home;
    ManualClock m_clock;
    FakeSecretStore m_secrets;
    std::unique_ptr<ConsumerStore> m_consumers;
    std::unique_ptr<MeetingStore> m_meetings;
    std::unique_ptr<LocalAPIServer> m_server;
    Consumer m_app;

    // The request runs on a thread of its own while this thread serves the
    // handlers, which wait for the main thread.
    Answer call(const std::string &method, const std::string &path, httplib::Headers headers = {},
                const std::string &body = {})
    {
        const int port = int(*m_server->port());
        if (!headers.count("Host"))
            headers.emplace("Host", "127.0.0.1:" + std::to_string(port));
        auto future = std::async(std::launch::async, [=] {
            httplib::Client client("127.0.0.1", port);
            client.set_default_headers(headers);
            httplib::Result result = method == "GET" ? client.Get(path)
                : method == "DELETE"                 ? client.Delete(path)
                                                     : client.Post(path, body, "application/json");
            Answer answer;
            if (result) {
                answer.status = result->status;
                answer.body = QByteArray::fromStdString(result->body);
                answer.headers = result->headers;
            }
            return answer;
        });
        while (future.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return future.get();
    }

    httplib::Headers bearer(const std::string &token = {})
    {
        return {{"Authorization", "Bearer " + (token.empty() ? m_app.token.toStdString() : token)}};
    }

private Q_SLOTS:
    void init()
    {
        m_server.reset();
        m_home.reset();
        m_home = std::make_unique<IsolatedHome>();
        m_consumers = std::make_unique<ConsumerStore>(m_secrets, m_clock);
        m_consumers->load();
        m_app = m_consumers->createConsumer(QStringLiteral("App"), false);
        m_meetings = std::make_unique<MeetingStore>([](const QUuid &) {});
        Meeting meeting;
        meeting.id = meetingId;
        meeting.title = QStringLiteral("Review");
        meeting.startedAt = QDateTime::fromSecsSinceEpoch(1741100829, Qt::UTC);
        QVERIFY(m_meetings->save(meeting).ok());
        m_server = std::make_unique<LocalAPIServer>(*m_meetings, *m_consumers, m_clock);
        m_server->start();
        QVERIFY(m_server->port());
    }

    void cleanup()
    {
        m_server.reset();
        m_meetings.reset();
        m_consumers.reset();
    }

    void endpointFileFollowsTheServer()
    {
        const qint64 port = *m_server->port();
        QFile file(DataFolders::endpointFile());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(
            file.readAll(),
            QStringLiteral("{\n  \"host\" : \"127.0.0.1\",\n  \"port\" : %1,\n  \"publishedAt\" : "
                           "\"%2\",\n  \"version\" : 1\n}")
                .arg(port)
                .arg(m_clock.now().toString(Qt::ISODate))
                .toUtf8());
        file.close();

        m_server->start(); // running: nothing changes
        QCOMPARE(*m_server->port(), port);

        m_server->stop();
        QVERIFY(!m_server->port());
        QVERIFY(!m_server->isRunning());
        QVERIFY(!QFile::exists(DataFolders::endpointFile()));

        m_server->start();
        QVERIFY(m_server->port());
        QVERIFY(QFile::exists(DataFolders::endpointFile()));
    }

    void portCannotBeSharedByAnotherSocket()
    {
        // SO_REUSEPORT on both sides would let this socket take our connections.
        const int other = ::socket(AF_INET, SOCK_STREAM, 0);
        QVERIFY(other >= 0);
        const int yes = 1;
        ::setsockopt(other, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
        ::setsockopt(other, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof(yes));
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(quint16(*m_server->port()));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int bound = ::bind(other, reinterpret_cast<sockaddr *>(&address), sizeof(address));
        const int error = errno;
        ::close(other);
        QCOMPARE(bound, -1);
        QCOMPARE(error, EADDRINUSE);
    }

    void requests_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("headers"); // name, value, …; "$token" is the app's
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");

        const QStringList token {QStringLiteral("Authorization"), QStringLiteral("Bearer $token")};
        const QByteArray unauthorized = R"({"error":"unauthorized"})";
        const QByteArray notFound = R"({"error":"not_found"})";
        const QByteArray health = R"({"ok":true,"service":"quenrow","version":1})";
        const QByteArray list =
            R"({"meetings":[{"hasTranscript":false,"id":"0F0E0D0C-0B0A-4908-8706-050403020100","startedAt":"2025-03-04T15:07:09Z","title":"Review"}]})";

        QTest::newRow("health without token") << "GET"
                                              << "/v1/health" << QStringList() << 200 << health;
        QTest::newRow("health with a wrong token")
            << "GET"
            << "/v1/health" << QStringList {"Authorization", "Bearer x"} << 200 << health;
        QTest::newRow("no header") << "GET"
                                   << "/v1/meetings" << QStringList() << 401 << unauthorized;
        QTest::newRow("bearer in lower case")
            << "GET"
            << "/v1/meetings" << QStringList {"Authorization", "bearer $token"} << 401
            << unauthorized;
        QTest::newRow("two spaces")
            << "GET"
            << "/v1/meetings" << QStringList {"Authorization", "Bearer  $token"} << 401
            << unauthorized;
        QTest::newRow("unknown token")
            << "GET"
            << "/v1/meetings" << QStringList {"Authorization", "Bearer nope"} << 401
            << unauthorized;
        QTest::newRow("list") << "GET"
                              << "/v1/meetings" << token << 200 << list;
        QTest::newRow("header names in lower case")
            << "GET"
            << "/v1/meetings" << QStringList {"authorization", "Bearer $token"} << 200 << list;
        QTest::newRow("header names in upper case")
            << "GET"
            << "/v1/meetings" << QStringList {"AUTHORIZATION", "Bearer $token"} << 200 << list;
        QTest::newRow("origin named in upper case")
            << "GET"
            << "/v1/meetings" << (token + QStringList {"ORIGIN", "http://evil.example"}) << 403
            << QByteArray(R"({"error":"forbidden"})");
        QTest::newRow("since the start keeps it")
            << "GET"
            << "/v1/meetings?since=2025-03-04T15:07:09Z" << token << 200 << list;
        QTest::newRow("since later drops it") << "GET"
                                              << "/v1/meetings?since=2025-03-04T15:07:10Z" << token
                                              << 200 << QByteArray(R"({"meetings":[]})");
        QTest::newRow("date-only since is no filter")
            << "GET"
            << "/v1/meetings?since=2026-03-04" << token << 200 << list;
        QTest::newRow("not a uuid") << "GET"
                                    << "/v1/meetings/not-a-uuid" << token << 404 << notFound;
        QTest::newRow("unknown meeting")
            << "GET"
            << "/v1/meetings/0F0E0D0C-0B0A-4908-8706-050403020101" << token << 404 << notFound;
        QTest::newRow("no transcript yet")
            << "GET"
            << "/v1/meetings/0F0E0D0C-0B0A-4908-8706-050403020100/transcript" << token << 404
            << notFound;
        QTest::newRow("foreign host") << "GET"
                                      << "/v1/health" << QStringList {"Host", "evil.example:$port"}
                                      << 403 << QByteArray(R"({"error":"forbidden"})");
        QTest::newRow("foreign origin")
            << "GET"
            << "/v1/meetings" << (token + QStringList {"Origin", "http://evil.example"}) << 403
            << QByteArray(R"({"error":"forbidden"})");
        QTest::newRow("empty register body")
            << "POST"
            << "/v1/webhooks" << token << 400
            << QByteArray("{\"error\":\"bad_request\",\"message\":\"expected "
                          "{\\\"url\\\":\\\"...\\\"}\"}");
        QTest::newRow("delete") << "DELETE"
                                << "/v1/webhooks" << token << 204 << QByteArray();
    }

    void requests()
    {
        QFETCH(QString, method);
        QFETCH(QString, path);
        QFETCH(QStringList, headers);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        httplib::Headers sent;
        for (qsizetype i = 0; i + 1 < headers.size(); i += 2) {
            QString value = headers.at(i + 1);
            value.replace(QStringLiteral("$token"), m_app.token);
            value.replace(QStringLiteral("$port"), QString::number(*m_server->port()));
            sent.emplace(headers.at(i).toStdString(), value.toStdString());
        }
        const Answer answer = call(method.toStdString(), path.toStdString(), sent);
        QCOMPARE(answer.status, status);
        QCOMPARE(answer.body, body);
        QVERIFY(answer.header("Access-Control-Allow-Origin").isEmpty());
        const QByteArray type = answer.header("Content-Type");
        if (body.isEmpty())
            QVERIFY2(type.isEmpty(), type.constData());
        else if (path == u"/v1/health" && status == 200)
            QCOMPARE(type, QByteArray("text/plain; charset=utf-8"));
        else
            QCOMPARE(type, QByteArray("application/json"));
    }

    void listFollowsTheStore()
    {
        const auto titles = [this] {
            const Answer answer = call("GET", "/v1/meetings", bearer());
            QStringList listed;
            const QJsonArray meetings =
                QJsonDocument::fromJson(answer.body).object().value("meetings").toArray();
            for (const QJsonValue &meeting : meetings)
                listed << meeting.toObject().value("title").toString();
            return listed;
        };
        QCOMPARE(titles(), QStringList {"Review"});
        Meeting renamed = *m_meetings->meeting(meetingId);
        renamed.title = QStringLiteral("Renamed");
        QVERIFY(m_meetings->save(renamed).ok());
        Meeting added;
        added.id = Uuid::create();
        added.title = QStringLiteral("Added");
        added.startedAt = renamed.startedAt.addDays(1);
        QVERIFY(m_meetings->save(added).ok());
        QCOMPARE(titles(), (QStringList {"Added", "Renamed"}));
    }

    void aFailedBindLeavesNothing()
    {
        m_server->stop();
        LogCapture log;
        // No descriptor left for the listening socket: the bind fails for real.
        rlimit saved {};
        QVERIFY(::getrlimit(RLIMIT_NOFILE, &saved) == 0);
        const int lowest = ::dup(0);
        QVERIFY(lowest >= 0);
        ::close(lowest);
        rlimit tight = saved;
        tight.rlim_cur = rlim_t(lowest);
        QVERIFY(::setrlimit(RLIMIT_NOFILE, &tight) == 0);
        m_server->start();
        QVERIFY(::setrlimit(RLIMIT_NOFILE, &saved) == 0);

        QVERIFY(!m_server->port());
        QVERIFY(!m_server->isRunning());
        QVERIFY(!QFile::exists(DataFolders::endpointFile()));
        QVERIFY(log.contains(QStringLiteral("LocalAPI"),
                             QStringLiteral("LocalAPIServer failed to bind; leaving serverTask "
                                            "cleared")));
        m_server->start();
        QVERIFY(m_server->port());
    }

    void transcriptIsServedAsStored()
    {
        const QByteArray stored = "{\n  \"segments\" : [],\n  \"text\" : \"a\\/b\"\n}";
        QFile file(DataFolders::recordingsDirectory(meetingId)
                   + QStringLiteral("/transcript.json"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(stored);
        file.close();
        const Answer answer =
            call("GET", "/v1/meetings/" + Uuid::toString(meetingId).toStdString() + "/transcript",
                 bearer());
        QCOMPARE(answer.status, 200);
        QCOMPARE(answer.body, stored);
        QCOMPARE(answer.header("Content-Type"), QByteArray("application/json"));
    }

    void plantedTranscriptIsRefusedPromptly_data() { PlantedFile::addRows(); }

    void plantedTranscriptIsRefusedPromptly()
    {
        QFETCH(PlantedFile::Kind, kind);
        LogCapture log;
        const PlantedFile planted(
            kind, DataFolders::recordingsDirectory(meetingId) + QStringLiteral("/transcript.json"));
        QVERIFY(planted.ok());
        const Answer answer =
            call("GET", "/v1/meetings/" + Uuid::toString(meetingId).toStdString() + "/transcript",
                 bearer());
        QCOMPARE(answer.status, 400);
        QVERIFY(!answer.body.contains(PlantedFile::outsideBytes()));
        QVERIFY(!log.messages(QStringLiteral("LocalAPI"))
                     .filter(QStringLiteral("transcript.json"))
                     .isEmpty());
        // The server goes on answering.
        QCOMPARE(call("GET", "/v1/meetings", bearer()).status, 200);
    }

    void webhookRegistration()
    {
        LogCapture log;
        const std::string big(65537, ' ');
        QCOMPARE(call("POST", "/v1/webhooks", {}, big).status, 401);
        QCOMPARE(call("POST", "/v1/webhooks", bearer(), big).status, 413);
        QCOMPARE(call("POST", "/v1/webhooks", bearer(), std::string(65536, ' ')).status, 400);

        const Answer refused =
            call("POST", "/v1/webhooks", bearer(), R"({"url":"HTTPS:\/\/h\/x"})");
        QCOMPARE(refused.status, 400);
        QVERIFY(refused.body.contains("webhook URL must be http(s)"));

        const Answer accepted =
            call("POST", "/v1/webhooks", bearer(), R"({"url":"https:\/\/127.0.0.1\/x"})");
        QCOMPARE(accepted.status, 200);
        QCOMPARE(accepted.body,
                 QStringLiteral(R"({"consumerId":"%1","url":"https:\/\/127.0.0.1\/x"})")
                     .arg(Uuid::toString(m_app.id))
                     .toUtf8());
        QVERIFY(
            log.contains(QStringLiteral("LocalAPI"),
                         QStringLiteral("Consumer App registered webhook https://127.0.0.1/x")));
        QFile consumers(DataFolders::consumersFile());
        QVERIFY(consumers.open(QIODevice::ReadOnly));
        QVERIFY(consumers.readAll().contains(R"("webhookURL" : "https:\/\/127.0.0.1\/x")"));

        QCOMPARE(call("DELETE", "/v1/webhooks", bearer()).status, 204);
        QCOMPARE(call("DELETE", "/v1/webhooks", bearer()).status, 204);
        QVERIFY(!m_consumers->consumers().first().webhookURL);
    }

    void failedRegistryWriteIs500WithNothingMore()
    {
        class RefusingFiles : public ConsumerStore::FileOperations
        {
            int open(const QByteArray &, int, mode_t) override
            {
                errno = EACCES;
                return -1;
            }
        };
        m_consumers->setFileOperations(std::make_unique<RefusingFiles>());
        const Answer answer = call("POST", "/v1/webhooks", bearer(), R"({"url":"http:\/\/h\/x"})");
        QCOMPARE(answer.status, 500);
        QVERIFY(answer.body.isEmpty());
        QVERIFY(answer.header("EXCEPTION_WHAT").isEmpty());
        QVERIFY(!m_consumers->consumers().first().webhookURL);
    }
};

QTEST_GUILESS_MAIN(TestLocalAPIServer)
#include "tst_LocalAPIServer.moc"
