/*
 * Drives a LocalAPIServer over real loopback connections and checks its answers, its endpoint
 * file, its log and what it leaves in the stores. Each test gets a fresh home, stores and running
 * server from init(), and cleanup() takes them down with the server first. Ordinary requests go
 * through call(), which sends from a second thread while the test's thread runs the event loop
 * that the handlers depend on. RawClient writes the bytes itself where the HTTP library would
 * refuse or alter a request, or where the timing of single pieces matters. Functions ending in
 * _data fill the rows for the test of the same name, with placeholders that the test replaces once
 * the server is up.
 */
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
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <future>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace quenrow;
using namespace quenrow::test;

namespace {

struct Answer
{
    // Stays 0 when the request brought no HTTP answer.
    int status = 0;
    QByteArray body;
    httplib::Headers headers;
    QByteArray header(const char *name) const
    {
        // httplib compares header names without regard to case. A missing header and an empty one
        // both come back as an empty array, which is enough for the isEmpty() checks.
        const auto it = headers.find(name);
        return it == headers.end() ? QByteArray() : QByteArray::fromStdString(it->second);
    }
};

// The rows below spell the same id in their paths, so the two must change together.
const QUuid meetingId(QStringLiteral("{0F0E0D0C-0B0A-4908-8706-050403020100}"));

// A client socket that sends what a test says, whole or in pieces.
class RawClient
{
public:
    explicit RawClient(int port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(quint16(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A failed connect leaves -1, which isConnected() reports and the destructor leaves alone.
        if (::connect(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~RawClient()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // A copy would close the same descriptor a second time.
    RawClient(const RawClient &) = delete;
    RawClient &operator=(const RawClient &) = delete;

    bool isConnected() const { return m_fd >= 0; }

    // Sends in pieces of `piece` bytes and stops early once the server answered or
    // closed; false when it did.
    bool send(std::string_view bytes, size_t piece = SIZE_MAX)
    {
        while (!bytes.empty()) {
            // Asked before every piece. A server may refuse a long request before its end, and
            // writing on after it closed could bring a reset that throws away the answer not yet
            // read.
            if (hasAnswerOrEnd())
                return false;
            const size_t length = std::min(piece, bytes.size());
            // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise
            // SIGPIPE would end the test process.
            const ssize_t sent = ::send(m_fd, bytes.data(), length, MSG_NOSIGNAL);
            if (sent <= 0)
                return false;
            // The kernel may take fewer bytes than offered, so only what was sent is dropped. With
            // 2,500 bytes and pieces of 1,024, full sends carry 1,024, 1,024 and 452.
            bytes.remove_prefix(size_t(sent));
        }
        return true;
    }

    // Whether the server wrote or closed (or reset) the connection.
    bool hasAnswerOrEnd() const
    {
        // Doesn't wait and doesn't read, so an answer stays in the socket for status(). Hang-ups
        // and errors are reported by poll even though only POLLIN was asked for.
        pollfd watched {m_fd, POLLIN, 0};
        return ::poll(&watched, 1, 0) > 0;
    }

    // The status of the server's answer, 0 when none came (the server closed without
    // one, or nothing came in time). Serves the main thread meanwhile, if asked.
    int status(int waitMs = 10000, bool serveMain = true)
    {
        QElapsedTimer waited;
        waited.start();
        // Reads until the blank line that ends the answer's head. The received bytes are kept in
        // the object, so a second call finds the same head and returns the same status.
        while (m_received.find("\r\n\r\n") == std::string::npos && waited.elapsed() < waitMs) {
            if (serveMain)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            pollfd watched {m_fd, POLLIN, 0};
            // Waits 5 ms at most, so that the event loop above gets its turn again soon.
            if (::poll(&watched, 1, 5) <= 0)
                continue;
            char buffer[4096];
            const ssize_t got = ::recv(m_fd, buffer, sizeof(buffer), 0);
            // The connection ended or failed. What came before is still examined below.
            if (got <= 0)
                break;
            m_received.append(buffer, size_t(got));
        }
        // "HTTP/1.1 " takes 9 characters and the status 3 more, hence at least 12. From "HTTP/1.1
        // 431 ..." the three characters at offset 9 give 431.
        if (m_received.compare(0, 9, "HTTP/1.1 ") != 0 || m_received.size() < 12)
            return 0;
        return std::stoi(m_received.substr(9, 3));
    }

    // True once the server closed the connection (after any answer).
    bool isClosed()
    {
        char buffer[4096];
        // Reads and discards whatever is waiting until the stream ends or runs dry, so status()
        // has to be called first if the answer matters.
        for (;;) {
            const ssize_t got = ::recv(m_fd, buffer, sizeof(buffer), MSG_DONTWAIT);
            // 0 is an orderly close. An error other than "nothing there yet", such as a reset,
            // counts as closed too.
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK))
                return true;
            if (got < 0)
                return false;
        }
    }

    int fd() const { return m_fd; }

private:
    int m_fd = -1;
    std::string m_received;
};

// Resident memory of this process, in bytes.
qint64 residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    // The second field of statm is the number of resident pages: 2,000 pages of 4,096 bytes make
    // 8,192,000 bytes.
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * ::sysconf(_SC_PAGESIZE) : 0;
}

// The listening socket of a port in this process.
int listeningSocket(int port)
{
    // Tries the descriptor numbers one by one. getsockname fails for those that are closed or
    // aren't sockets. Accepted connections have the same local port as the listener, so
    // SO_ACCEPTCONN is needed to tell them apart.
    for (int fd = 0; fd < 4096; ++fd) {
        sockaddr_in address {};
        socklen_t length = sizeof(address);
        int listening = 0;
        socklen_t size = sizeof(listening);
        if (::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0
            && address.sin_family == AF_INET && ntohs(address.sin_port) == port
            && ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 && listening)
            return fd;
    }
    return -1;
}

} // namespace

class TestLocalAPIServer : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<IsolatedHome> m_home;
    ManualClock m_clock;
    // Not rebuilt by init(), unlike the stores: what one test writes here is still present in the
    // next.
    FakeSecretStore m_secrets;
    std::unique_ptr<ConsumerStore> m_consumers;
    std::unique_ptr<MeetingStore> m_meetings;
    // Declared after the stores it is built on, so it is also destroyed before them.
    std::unique_ptr<LocalAPIServer> m_server;
    // A copy taken when the consumer was created. It serves for the token and the id; tests that
    // check a webhook ask m_consumers instead, because this copy doesn't follow changes.
    Consumer m_app;

    // The request runs on a thread of its own while this thread serves the
    // handlers, which wait for the main thread.
    Answer call(const std::string &method, const std::string &path, httplib::Headers headers = {},
                const std::string &body = {})
    {
        // The server must be running, since the port is empty after stop(). It is read here rather
        // than in the request's thread.
        const int port = int(*m_server->port());
        // A Host given by the test wins, whatever the case of its name. The foreign-host row
        // depends on this.
        if (!headers.count("Host"))
            headers.emplace("Host", "127.0.0.1:" + std::to_string(port));
        auto future = std::async(std::launch::async, [=] {
            httplib::Client client("127.0.0.1", port);
            client.set_default_headers(headers);
            // The body is used by POST alone, and any method other than GET and DELETE is sent as
            // a POST.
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
        // Blocking here instead would leave handlers waiting for this very thread, and the request
        // would hang until a timeout.
        while (future.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return future.get();
    }

    static QString endpointInstance()
    {
        // Read from disk each time, so a restart shows at once. The result is empty when the file
        // is absent or holds no such field.
        QFile file(DataFolders::endpointFile());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(file.readAll()).object().value("instance").toString();
    }

    std::string hostHeader() const
    {
        // The whole header line without its line end; callers add "\r\n" themselves.
        return "Host: 127.0.0.1:" + std::to_string(*m_server->port());
    }

    httplib::Headers bearer(const std::string &token = {})
    {
        // An empty argument means the application's own token, so this helper can't be used to
        // send a blank one.
        return {{"Authorization", "Bearer " + (token.empty() ? m_app.token.toStdString() : token)}};
    }

private Q_SLOTS:
    void init()
    {
        m_server.reset();
        // make_unique builds the new object before the assignment destroys the old one. The reset
        // makes sure the old home is gone before its successor is set up.
        m_home.reset();
        m_home = std::make_unique<IsolatedHome>();
        m_consumers = std::make_unique<ConsumerStore>(m_secrets, m_clock);
        m_consumers->load();
        m_app = m_consumers->createConsumer(QStringLiteral("App"), false);
        m_meetings = std::make_unique<MeetingStore>([](const QUuid &) {});
        Meeting meeting;
        meeting.id = meetingId;
        meeting.title = QStringLiteral("Review");
        // These seconds are 2025-03-04T15:07:09Z, the time that the list rows and the "since" rows
        // are written around.
        meeting.startedAt = QDateTime::fromSecsSinceEpoch(1741100829, Qt::UTC);
        QVERIFY(m_meetings->save(meeting).ok());
        m_server = std::make_unique<LocalAPIServer>(*m_meetings, *m_consumers, m_clock);
        m_server->start();
        // Qt Test skips the test function when init() fails, so the tests may dereference port()
        // without checking it first.
        QVERIFY(m_server->port());
    }

    void cleanup()
    {
        // The server was given references to both stores, so it goes before them.
        m_server.reset();
        m_meetings.reset();
        m_consumers.reset();
    }

    void endpointFileFollowsTheServer()
    {
        const qint64 port = *m_server->port();
        const QString instance = endpointInstance();
        QVERIFY2(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(instance).hasMatch(),
                 qPrintable(instance));
        QFile file(DataFolders::endpointFile());
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The comparison is to the byte, which works because the published time comes from the
        // manual clock and the process id and port are known. The keys stand in alphabetical
        // order, as QJsonObject writes them.
        QCOMPARE(file.readAll(),
                 QStringLiteral("{\n  \"host\" : \"127.0.0.1\",\n  \"instance\" : \"%1\",\n  "
                                "\"pid\" : %2,\n  \"port\" : %3,\n  \"publishedAt\" : \"%4\",\n  "
                                "\"version\" : 1\n}")
                     .arg(instance)
                     .arg(QCoreApplication::applicationPid())
                     .arg(port)
                     .arg(m_clock.now().toString(Qt::ISODate))
                     .toUtf8());
        file.close();
        // The health route names the same instance, without a token.
        QCOMPARE(call("GET", "/v1/health").body,
                 QStringLiteral(R"({"instance":"%1","ok":true,"service":"quenrow","version":1})")
                     .arg(instance)
                     .toUtf8());

        m_server->start(); // running: nothing changes
        QCOMPARE(*m_server->port(), port);
        QCOMPARE(endpointInstance(), instance);

        // Stopping takes back the port and the endpoint file together, so nobody is pointed to a
        // server that is gone.
        m_server->stop();
        QVERIFY(!m_server->port());
        QVERIFY(!m_server->isRunning());
        QVERIFY(!QFile::exists(DataFolders::endpointFile()));

        m_server->start();
        QVERIFY(m_server->port());
        // Each start draws a new instance.
        QVERIFY(endpointInstance() != instance);
    }

    void portCannotBeSharedByAnotherSocket()
    {
        // SO_REUSEPORT on both sides would let this socket take our connections.
        const int other = ::socket(AF_INET, SOCK_STREAM, 0);
        QVERIFY(other >= 0);
        // Address and port reuse are both asked for, giving the bind its best chance. Linux shares
        // a port only if both sockets set SO_REUSEPORT, so the refusal depends on the server's
        // socket not having it.
        const int yes = 1;
        ::setsockopt(other, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
        ::setsockopt(other, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof(yes));
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(quint16(*m_server->port()));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int bound = ::bind(other, reinterpret_cast<sockaddr *>(&address), sizeof(address));
        // Kept at once, because the close that follows may overwrite errno.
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
        // Empty means that the answer has neither a body nor a Content-Type. "$instance" is
        // replaced by the running server's value.
        QTest::addColumn<QByteArray>("body");

        // Qt Test collects the rows before init() runs for any of them, so the token, port and
        // instance aren't known yet. The placeholders are filled in by requests().
        const QStringList token {QStringLiteral("Authorization"), QStringLiteral("Bearer $token")};
        const QByteArray unauthorized = R"({"error":"unauthorized"})";
        const QByteArray notFound = R"({"error":"not_found"})";
        const QByteArray health =
            R"({"instance":"$instance","ok":true,"service":"quenrow","version":1})";
        const QByteArray list =
            R"({"meetings":[{"hasTranscript":false,"id":"0F0E0D0C-0B0A-4908-8706-050403020100","startedAt":"2025-03-04T15:07:09Z","title":"Review"}]})";

        QTest::newRow("health without token") << "GET"
                                              << "/v1/health" << QStringList() << 200 << health;
        // The health route doesn't look at the token, so even a wrong one gets 200.
        QTest::newRow("health with a wrong token")
            << "GET"
            << "/v1/health" << QStringList {"Authorization", "Bearer x"} << 200 << health;
        QTest::newRow("no header") << "GET"
                                   << "/v1/meetings" << QStringList() << 401 << unauthorized;
        // The scheme must be spelled "Bearer", followed by one space and the exact token. This row
        // and the next two each break one of those points while using the right token.
        QTest::newRow("bearer in lower case")
            << "GET"
            << "/v1/meetings" << QStringList {"Authorization", "bearer $token"} << 401
            << unauthorized;
        QTest::newRow("two spaces")
            << "GET"
            << "/v1/meetings" << QStringList {"Authorization", "Bearer  $token"} << 401
            << unauthorized;
        QTest::newRow("a space after the token")
            << "GET"
            << "/v1/meetings" << QStringList {"Authorization", "Bearer $token "} << 401
            << unauthorized;
        QTest::newRow("unknown token")
            << "GET"
            << "/v1/meetings" << QStringList {"Authorization", "Bearer nope"} << 401
            << unauthorized;
        // Every route but health asks for the token before it looks at anything else.
        for (const auto &[method, path] :
             std::initializer_list<std::pair<const char *, const char *>> {
                 {"GET", "/v1/meetings/0F0E0D0C-0B0A-4908-8706-050403020100"},
                 {"GET", "/v1/meetings/0F0E0D0C-0B0A-4908-8706-050403020100/transcript"},
                 {"GET", "/v1/meetings/not-a-uuid/transcript"},
                 {"POST", "/v1/webhooks"},
                 {"DELETE", "/v1/webhooks"}}) {
            // The malformed id in this list shows the order of the checks: without a valid token
            // it gets 401, whereas a malformed id sent with one, as in the row "not a uuid" below,
            // gets 404.
            QTest::addRow("%s %s without a token", method, path)
                << method << path << QStringList() << 401 << unauthorized;
            QTest::addRow("%s %s with an unknown token", method, path)
                << method << path << QStringList {"Authorization", "Bearer nope"} << 401
                << unauthorized;
        }
        QTest::newRow("list") << "GET"
                              << "/v1/meetings" << token << 200 << list;
        QTest::newRow("header names in lower case")
            << "GET"
            << "/v1/meetings" << QStringList {"authorization", "Bearer $token"} << 200 << list;
        QTest::newRow("header names in upper case")
            << "GET"
            << "/v1/meetings" << QStringList {"AUTHORIZATION", "Bearer $token"} << 200 << list;
        // The token is valid here, so the 403 comes from the Origin header alone.
        QTest::newRow("origin named in upper case")
            << "GET"
            << "/v1/meetings" << (token + QStringList {"ORIGIN", "http://evil.example"}) << 403
            << QByteArray(R"({"error":"forbidden"})");
        // The limit is inclusive: 15:07:09 is the meeting's own start and keeps it, while 15:07:10
        // in the next row drops it.
        QTest::newRow("since the start keeps it")
            << "GET"
            << "/v1/meetings?since=2025-03-04T15:07:09Z" << token << 200 << list;
        QTest::newRow("since later drops it") << "GET"
                                              << "/v1/meetings?since=2025-03-04T15:07:10Z" << token
                                              << 200 << QByteArray(R"({"meetings":[]})");
        // This date lies a year after the meeting, so the list would be empty if the value were
        // applied. The full list shows that it is ignored.
        QTest::newRow("date-only since is no filter")
            << "GET"
            << "/v1/meetings?since=2026-03-04" << token << 200 << list;
        QTest::newRow("not a uuid") << "GET"
                                    << "/v1/meetings/not-a-uuid" << token << 404 << notFound;
        // Well formed, but the last digit differs from the stored meeting's id.
        QTest::newRow("unknown meeting")
            << "GET"
            << "/v1/meetings/0F0E0D0C-0B0A-4908-8706-050403020101" << token << 404 << notFound;
        QTest::newRow("no transcript yet")
            << "GET"
            << "/v1/meetings/0F0E0D0C-0B0A-4908-8706-050403020100/transcript" << token << 404
            << notFound;
        // The port is the right one and health needs no token, which leaves the foreign name as
        // the only reason for the 403.
        QTest::newRow("foreign host") << "GET"
                                      << "/v1/health" << QStringList {"Host", "evil.example:$port"}
                                      << 403 << QByteArray(R"({"error":"forbidden"})");
        // The path isn't folded into /v1/meetings. It matches no route, and the 404 has no JSON
        // body, unlike the one for an unknown meeting.
        QTest::newRow("unknown path") << "GET"
                                      << "/v1/../v1/meetings" << token << 404 << QByteArray();
        QTest::newRow("foreign origin")
            << "GET"
            << "/v1/meetings" << (token + QStringList {"Origin", "http://evil.example"}) << 403
            << QByteArray(R"({"error":"forbidden"})");
        QTest::newRow("empty register body")
            << "POST"
            << "/v1/webhooks" << token << 400
            << QByteArray("{\"error\":\"bad_request\",\"message\":\"expected "
                          "{\\\"url\\\":\\\"...\\\"}\"}");
        // No webhook is registered at this point; deleting none succeeds as well.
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
        // The list holds names and values in turn: with four entries, i is 0 and then 2. A name
        // left without a value at the end would be passed over.
        for (qsizetype i = 0; i + 1 < headers.size(); i += 2) {
            QString value = headers.at(i + 1);
            value.replace(QStringLiteral("$token"), m_app.token);
            value.replace(QStringLiteral("$port"), QString::number(*m_server->port()));
            sent.emplace(headers.at(i).toStdString(), value.toStdString());
        }
        const Answer answer = call(method.toStdString(), path.toStdString(), sent);
        QCOMPARE(answer.status, status);
        // The replacement works on a copy of the expected body, with the instance read from the
        // endpoint file of the server that just answered.
        QCOMPARE(answer.body, QByteArray(body).replace("$instance", endpointInstance().toUtf8()));
        QVERIFY(answer.header("Access-Control-Allow-Origin").isEmpty());
        const QByteArray type = answer.header("Content-Type");
        // Three cases: no body means no type, a successful health answer is plain text although
        // its body is JSON, and the rest is JSON. The status is part of the test because a refused
        // health request is answered as JSON.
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
        // A copy with the same id, so saving it replaces the stored meeting instead of adding a
        // second one.
        Meeting renamed = *m_meetings->meeting(meetingId);
        renamed.title = QStringLiteral("Renamed");
        QVERIFY(m_meetings->save(renamed).ok());
        Meeting added;
        added.id = Uuid::create();
        added.title = QStringLiteral("Added");
        // One day later than the other meeting, which puts it first in the expected list.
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
        // dup returns the lowest free number, and closing it frees that number again. If 0 to 6
        // are in use, this gives 7, and a limit of 7 allows only numbers below 7, so the next
        // descriptor can't be opened.
        const int lowest = ::dup(0);
        QVERIFY(lowest >= 0);
        ::close(lowest);
        rlimit tight = saved;
        tight.rlim_cur = rlim_t(lowest);
        QVERIFY(::setrlimit(RLIMIT_NOFILE, &tight) == 0);
        m_server->start();
        // Restored before anything is checked, because the checks and the rest of the run need
        // descriptors again.
        QVERIFY(::setrlimit(RLIMIT_NOFILE, &saved) == 0);

        QVERIFY(!m_server->port());
        QVERIFY(!m_server->isRunning());
        QVERIFY(!QFile::exists(DataFolders::endpointFile()));
        QVERIFY(log.contains(QStringLiteral("LocalAPI"),
                             QStringLiteral("LocalAPIServer failed to bind; leaving serverTask "
                                            "cleared")));
        // The same object can be started again after the failed attempt.
        m_server->start();
        QVERIFY(m_server->port());
    }

    void transcriptIsServedAsStored()
    {
        // Indentation and the escaped slash would both change if the server parsed the transcript
        // and wrote it compactly, so equal bytes show that it is passed through as it is.
        const QByteArray stored = "{\n  \"segments\" : [],\n  \"text\" : \"a\\/b\"\n}";
        // Opening a file doesn't create its folder. This relies on the folder being there since
        // init() saved the meeting.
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
        const QJsonObject error = QJsonDocument::fromJson(answer.body).object();
        QCOMPARE(error.value("error").toString(), QStringLiteral("bad_request"));
        QVERIFY2(error.value("message").toString().startsWith(QStringLiteral("read failed: ")),
                 answer.body.constData());
        // The contents behind the planted file must not turn up in the answer, not even inside the
        // error message.
        QVERIFY(!answer.body.contains(PlantedFile::outsideBytes()));
        // The caller gets a bad_request, and the log has at least one line that names the
        // transcript file.
        QVERIFY(!log.messages(QStringLiteral("LocalAPI"))
                     .filter(QStringLiteral("transcript.json"))
                     .isEmpty());
        // The server goes on answering.
        QCOMPARE(call("GET", "/v1/meetings", bearer()).status, 200);
    }

    void webhookRegistration()
    {
        LogCapture log;
        // One byte more than the 65,536 allowed. Without a token it gets 401, so the token is
        // checked before the size; with one it gets 413.
        const std::string big(65537, ' ');
        QCOMPARE(call("POST", "/v1/webhooks", {}, big).status, 401);
        QCOMPARE(call("POST", "/v1/webhooks", bearer(), big).status, 413);
        // Exactly at the limit, so the size passes. The 400 then comes from the contents, as
        // spaces alone are not JSON.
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
        // The registration must reach the disk as well. The slashes are escaped because that is
        // how the file is written.
        QVERIFY(consumers.readAll().contains(R"("webhookURL" : "https:\/\/127.0.0.1\/x")"));

        // A password in the address stays out of the log.
        QCOMPARE(call("POST", "/v1/webhooks", bearer(),
                      R"({"url":"https:\/\/hook:s3cret@127.0.0.1\/x"})")
                     .status,
                 200);
        QVERIFY(
            log.contains(QStringLiteral("LocalAPI"),
                         QStringLiteral("Consumer App registered webhook https://127.0.0.1/x")));
        for (const QString &line : log.messages(QStringLiteral("LocalAPI")))
            QVERIFY2(!line.contains(QStringLiteral("s3cret")), qPrintable(line));

        QCOMPARE(call("DELETE", "/v1/webhooks", bearer()).status, 204);
        // The second call finds nothing left to delete and still gets 204, so a client may repeat
        // it.
        QCOMPARE(call("DELETE", "/v1/webhooks", bearer()).status, 204);
        QVERIFY(!m_consumers->consumers().first().webhookURL);
    }

    void failedRegistryWriteIs500WithNothingMore()
    {
        // Stands in for the store's file access and fails each open as a missing permission would,
        // setting errno as the system call does.
        class RefusingFiles : public ConsumerStore::FileOperations
        {
            int open(const QByteArray &, int, mode_t) override
            {
                errno = EACCES;
                return -1;
            }
        };
        // Put in place after init() has created the application, so the failure hits the webhook's
        // write and not the setup.
        m_consumers->setFileOperations(std::make_unique<RefusingFiles>());
        const Answer answer = call("POST", "/v1/webhooks", bearer(), R"({"url":"http:\/\/h\/x"})");
        QCOMPARE(answer.status, 500);
        QVERIFY(answer.body.isEmpty());
        // httplib can place the text of an exception in this header, which would tell the client
        // about the inside of the server.
        QVERIFY(answer.header("EXCEPTION_WHAT").isEmpty());
        // The store in memory has to agree with the disk: a webhook that couldn't be saved isn't
        // kept.
        QVERIFY(!m_consumers->consumers().first().webhookURL);
    }

    // Requests the HTTP client library would not send as they are.
    void rawRequests_data()
    {
        QTest::addColumn<QByteArray>("request"); // "$host" and "$token" filled in
        QTest::addColumn<int>("status");

        // Ends with the blank line after the head, so the rows append only the chunked body.
        const QByteArray post = "POST /v1/webhooks HTTP/1.1\r\n$host\r\nAuthorization: Bearer "
                                "$token\r\nTransfer-Encoding: chunked\r\n\r\n";
        // Builds a chunked body of spaces, with the sizes in hexadecimal. 65,537 bytes become
        // sixteen chunks marked "1000" and one marked "1"; the chunk of size 0 ends the body.
        const auto chunks = [](int bytes) {
            QByteArray body;
            for (int left = bytes; left > 0; left -= 4096) {
                const int size = std::min(left, 4096);
                body += QByteArray::number(size, 16) + "\r\n" + QByteArray(size, ' ') + "\r\n";
            }
            return body + "0\r\n\r\n";
        };
        QTest::newRow("malformed chunk size") << post + "zz\r\nabc\r\n0\r\n\r\n" << 400;
        QTest::newRow("chunked body of 65,537 bytes") << post + chunks(65537) << 413;
        // Within the limit, so the body is decoded and then refused because spaces are not JSON.
        // One byte more gives the 413 above.
        QTest::newRow("chunked body of 65,536 bytes is decoded") << post + chunks(65536) << 400;
        QTest::newRow("two hosts")
            << QByteArray("GET /v1/health HTTP/1.1\r\n$host\r\n$host\r\n\r\n") << 400;
        // Header names don't depend on case, so this counts as a second Host just like the row
        // before.
        QTest::newRow("host in another case, twice")
            << QByteArray("GET /v1/health HTTP/1.1\r\n$host\r\nhOST: 127.0.0.1\r\n\r\n") << 400;
        // The body is a valid registration of exactly 29 bytes and both lengths agree with it, so
        // the repeated header is the only reason for the refusal.
        QTest::newRow("the same length twice")
            << QByteArray("POST /v1/webhooks HTTP/1.1\r\n$host\r\nAuthorization: Bearer $token\r\n"
                          "Content-Length: 29\r\ncontent-length: 29\r\n\r\n"
                          "{\"url\":\"https://127.0.0.1/x\"}")
            << 400;
    }

    void rawRequests()
    {
        QFETCH(QByteArray, request);
        QFETCH(int, status);
        request.replace("$host", QByteArray::fromStdString(hostHeader()));
        request.replace("$token", m_app.token.toUtf8());
        RawClient client(int(*m_server->port()));
        QVERIFY(client.isConnected());
        // The result is ignored because the server may answer before it has taken the whole
        // request; the status tells what happened.
        client.send(request.toStdString());
        QCOMPARE(client.status(), status);
        // No row may register anything, not even the one whose body is a valid registration.
        QVERIFY(!m_consumers->consumers().first().webhookURL);
    }

    // Heads at and past the limits: 1,048,576 bytes and 256 fields.
    void requestHeadLimits_data()
    {
        QTest::addColumn<int>("fields"); // besides Host
        QTest::addColumn<int>("headBytes"); // 0: what the fields make
        QTest::addColumn<int>("piece"); // bytes per send
        QTest::addColumn<int>("status");

        // The Host line counts too: 255 and Host make the 256 that are allowed, and the next row
        // is one over.
        QTest::newRow("256 fields") << 255 << 0 << 65536 << 200;
        QTest::newRow("257 fields") << 256 << 0 << 65536 << 431;
        QTest::newRow("head of 1,048,576 bytes") << 100 << 1048576 << 65536 << 200;
        QTest::newRow("head of 1,048,577 bytes") << 100 << 1048577 << 65536 << 431;
        // Nearly 2,000 sends of 1 KB, so the head passes the limit in small steps and the refusal
        // can arrive while the client is still sending.
        QTest::newRow("2 MB head, slowly") << 100 << 2000000 << 1024 << 431;
    }

    void requestHeadLimits()
    {
        QFETCH(int, fields);
        QFETCH(int, headBytes);
        QFETCH(int, piece);
        QFETCH(int, status);
        const auto head = [&] {
            std::string text = "GET /v1/health HTTP/1.1\r\n" + hostHeader() + "\r\n";
            for (int i = 0; i < fields; ++i)
                text += "X-F" + std::to_string(i) + ": v\r\n";
            // With a five-digit port and 100 fields the text is 1,038 bytes so far. For a head of
            // 1,048,576 bytes the padding is then 1,048,576 - 1,038 - 11 = 1,047,527.
            if (headBytes > 0) {
                // One more field fills the head to the byte: "X-Pad: " … "\r\n", then "\r\n".
                const int padding = headBytes - int(text.size()) - 7 - 2 - 2;
                text += "X-Pad: " + std::string(size_t(padding), 'p') + "\r\n";
            }
            return text + "\r\n";
        }();
        // Checks the sum above: a head that is off by one byte would test the wrong side of the
        // limit.
        if (headBytes > 0)
            QCOMPARE(int(head.size()), headBytes);
        // A new connection each time, closed when the client goes out of scope. An early end of
        // sending is fine, since a refusal may come before the last byte.
        const auto once = [&] {
            RawClient client(int(*m_server->port()));
            client.send(head, size_t(piece));
            return client.status();
        };
        QCOMPARE(once(), status);
        // The memory check concerns refused heads only.
        if (status != 431)
            return;
        // Refused heads leave nothing behind: a hundred of them.
        const qint64 before = residentBytes();
        // The first refusal came before the measurement, so one-time allocations are already
        // counted. A hundred heads of 1 MB, if kept, would add about 100 MB, far beyond the 8 MB
        // allowed below.
        for (int i = 0; i < 100; ++i)
            QCOMPARE(once(), 431);
        const qint64 grown = residentBytes() - before;
        QVERIFY2(grown < 8 * 1024 * 1024, qPrintable(QString::number(grown)));
    }

    // 64 connections drip a head that never ends while a good client asks on: it is
    // answered at once every time, the dripper that came first makes room for it, and
    // the others are closed when their head is 10 s overdue (they would drip for 11 s).
    void slowClientsBlockNobody()
    {
        const int port = int(*m_server->port());
        QElapsedTimer clock;
        clock.start();
        std::vector<std::unique_ptr<RawClient>> drippers;
        std::vector<qint64> openedAt;
        // -1 means still open; otherwise the time at which the test saw the connection closed.
        std::vector<qint64> closedAt(64, -1);
        for (int i = 0; i < 64; ++i) {
            drippers.push_back(std::make_unique<RawClient>(port));
            openedAt.push_back(clock.elapsed());
            // Stops in the middle of a header's value, with no line end, so every "x" sent later
            // just makes that value longer.
            QVERIFY(drippers.back()->send("GET /v1/health HTTP/1.1\r\n" + hostHeader()
                                          + "\r\nX-Drip: "));
        }
        httplib::Client good("127.0.0.1", port);
        // One connection is reused for all the requests, so the good client takes one place beside
        // the 64 drippers.
        good.set_keep_alive(true);
        good.set_default_headers({{"Host", "127.0.0.1:" + std::to_string(port)}});
        const auto timedHealth = [&good] {
            QElapsedTimer one;
            one.start();
            const auto result = good.Get("/v1/health");
            // Health is answered without the main thread, so this call may block it. -1 marks a
            // failed request and can't be taken for a time.
            return result && result->status == 200 ? one.elapsed() : qint64(-1);
        };
        qint64 slowest = 0;
        int answered = 0;
        qint64 lastDrip = 0;
        std::vector<pollfd> watched;
        // In the same order as the drippers, so that one index serves both lists.
        for (const auto &dripper : drippers)
            watched.push_back({dripper->fd(), POLLIN, 0});
        while (clock.elapsed() < 11000 && std::count(closedAt.begin(), closedAt.end(), -1) > 0) {
            // A hiccup of a busy machine is forgiven once: a server that waits for the
            // drippers is slow the second time too.
            qint64 took = timedHealth();
            if (took < 0 || took >= 100)
                took = timedHealth();
            QVERIFY(took >= 0);
            slowest = std::max(slowest, took);
            ++answered;
            // One byte per second at most keeps a dripper active without ever finishing its head.
            const bool drip = clock.elapsed() - lastDrip >= 1000;
            if (drip)
                lastDrip = clock.elapsed();
            // Paces the loop: wakes early for a closed dripper.
            ::poll(watched.data(), watched.size(), 100);
            for (size_t i = 0; i < drippers.size(); ++i) {
                if (closedAt[i] >= 0)
                    continue;
                if (drippers[i]->isClosed()) {
                    closedAt[i] = clock.elapsed();
                    // poll skips negative descriptors. A closed one left in the list would be
                    // ready at once every time, and the loop would no longer be paced.
                    watched[i].fd = -1;
                } else if (drip) {
                    drippers[i]->send("x");
                }
            }
        }
        QVERIFY2(slowest < 100, qPrintable(QString::number(slowest)));
        // A round takes about 100 ms when the requests are quick, so ten seconds bring around 100
        // answers. Fewer than 51 would mean that the good client was held up.
        QVERIFY(answered > 50);
        // The oldest dripper made room for the good client at once.
        QVERIFY2(closedAt[0] >= 0 && closedAt[0] < 1000, qPrintable(QString::number(closedAt[0])));
        // Starts at 1, because the first dripper was closed early and is checked above.
        for (size_t i = 1; i < drippers.size(); ++i) {
            const qint64 after = closedAt[i] - openedAt[i];
            // The 20 ms allow for the two clocks: openedAt is taken after the connect returned, so
            // the server may have begun counting earlier. Accepted at 3 ms, noted at 5 and closed
            // at 10,003, a connection shows 9,998 ms.
            QVERIFY2(closedAt[i] >= 0 && after >= 10000 - 20 && after < 11000,
                     qPrintable(QStringLiteral("dripper %1 closed after %2 ms").arg(i).arg(after)));
        }
    }

    // Requests whose handlers wait for this thread while it stops are answered 503 and
    // change nothing afterwards; heads still coming are cut off; all within a second.
    void stopAnswersWaitingRequestsAndClosesTheRest()
    {
        Consumer hooked = m_consumers->consumers().first();
        // Gives the DELETE something to remove and the POST something to replace, so either of
        // them would leave a trace if it still ran.
        hooked.webhookURL = QUrl(QStringLiteral("https://127.0.0.1/hook"));
        m_consumers->update(hooked);
        const int port = int(*m_server->port());
        const std::string auth = "\r\nAuthorization: Bearer " + m_app.token.toStdString();
        std::vector<std::unique_ptr<RawClient>> waiting;
        for (const std::string &request :
             {"GET /v1/meetings HTTP/1.1\r\n" + hostHeader() + auth + "\r\n\r\n",
              "DELETE /v1/webhooks HTTP/1.1\r\n" + hostHeader() + auth + "\r\n\r\n",
              "POST /v1/webhooks HTTP/1.1\r\n" + hostHeader() + auth
                  + "\r\nContent-Length: 29\r\n\r\n{\"url\":\"https://127.0.0.1/x\"}"}) {
            waiting.push_back(std::make_unique<RawClient>(port));
            QVERIFY(waiting.back()->send(request));
        }
        std::vector<std::unique_ptr<RawClient>> unfinished;
        // With the three waiting requests and the barrier this makes 64 connections, the number
        // that slowClientsBlockNobody() also fills before a further one pushes out the oldest.
        for (int i = 0; i < 60; ++i) {
            unfinished.push_back(std::make_unique<RawClient>(port));
            // The blank line that would end the head is left out, so the server is still reading
            // these when it is stopped.
            unfinished.back()->send("GET /v1/meetings HTTP/1.1\r\n" + hostHeader() + "\r\n");
        }
        // Answered without this thread, after the heads above were sent.
        RawClient barrier(port);
        barrier.send("GET /v1/health HTTP/1.1\r\n" + hostHeader() + "\r\n\r\n");
        // Passes false so that no events are processed: that would let the three waiting requests
        // finish before the stop.
        QCOMPARE(barrier.status(5000, false), 200);

        QElapsedTimer stopping;
        stopping.start();
        // Called on the very thread the three handlers are waiting for, so stop() has to release
        // them itself or it would never return.
        m_server->stop();
        QVERIFY2(stopping.elapsed() < 1000, qPrintable(QString::number(stopping.elapsed())));
        for (const auto &client : waiting) {
            QCOMPARE(client->status(1000, false), 503);
            pollfd watched {client->fd(), POLLIN, 0};
            // isClosed() doesn't wait, so poll first gives the server up to a second to end the
            // connection.
            QVERIFY(::poll(&watched, 1, 1000) == 1);
            QVERIFY(client->isClosed());
        }
        // No status is asked of these, since their requests were never complete; only the close
        // counts.
        for (const auto &client : unfinished) {
            pollfd watched {client->fd(), POLLIN, 0};
            QVERIFY(::poll(&watched, 1, 1000) == 1);
            QVERIFY(client->isClosed());
        }
        QVERIFY(!QFile::exists(DataFolders::endpointFile()));
        // The work they left for this thread never runs: the 503 was true.
        QCoreApplication::processEvents();
        // The hook set at the start must still be there: neither deleted nor replaced by the
        // address in the POST.
        const auto kept = m_consumers->consumers().first().webhookURL;
        QVERIFY(kept);
        QCOMPARE(kept->text(), QStringLiteral("https://127.0.0.1/hook"));
    }

    void aFailedListenerEndsTheServer()
    {
        LogCapture log;
        // Finds the server's own listening socket among the process's descriptors. Shutting it
        // down makes its accept fail, while the descriptor stays open for the server to close.
        const int listening = listeningSocket(int(*m_server->port()));
        QVERIFY(listening >= 0);
        ::shutdown(listening, SHUT_RDWR);
        // Runs the event loop while it retries, so the end of the server can be handled on this
        // thread. The checks after it depend on that being finished.
        QTRY_VERIFY(!m_server->isRunning());
        QVERIFY(!m_server->port());
        QVERIFY(!QFile::exists(DataFolders::endpointFile()));
        // Exactly one line: the failure must not be reported as a stop twice.
        QCOMPARE(log.messages(QStringLiteral("LocalAPI"))
                     .count(QStringLiteral("LocalAPIServer stopped")),
                 1);

        // A server that ended by itself can be started again like one that was stopped, and it
        // answers authorized requests.
        m_server->start();
        QVERIFY(m_server->port());
        QVERIFY(QFile::exists(DataFolders::endpointFile()));
        QCOMPARE(call("GET", "/v1/meetings", bearer()).status, 200);
    }
};

// Sets up a QCoreApplication without a GUI, whose event loop the processEvents calls above rely
// on.
QTEST_GUILESS_MAIN(TestLocalAPIServer)
#include "tst_LocalAPIServer.moc"
