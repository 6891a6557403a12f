#include "platform/http/HttpServerModule.h"

#include <QElapsedTimer>
#include <QTest>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace quenrow;

namespace {

// One request on a connection of its own; the answer is read whole, up to the
// server's close.
class Request
{
public:
    Request(int port, const std::string &path)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(quint16(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const std::string head = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        if (::connect(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0
            || ::send(m_fd, head.data(), head.size(), MSG_NOSIGNAL) != ssize_t(head.size())) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~Request()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Request(const Request &) = delete;
    Request &operator=(const Request &) = delete;

    // Everything the server sent until it closed, or until `waitMs` passed.
    std::string received(int waitMs = 5000)
    {
        readUntil([] { return false; }, waitMs);
        return m_received;
    }

    // The answer's status, 0 for none; waits for the head only.
    int status(int waitMs = 5000)
    {
        readUntil([this] { return m_received.find("\r\n\r\n") != std::string::npos; }, waitMs);
        return statusOf(m_received);
    }

    bool isClosed() const { return m_closed; }

    static int statusOf(const std::string &answer)
    {
        if (answer.compare(0, 9, "HTTP/1.1 ") != 0 || answer.size() < 12)
            return 0;
        return std::stoi(answer.substr(9, 3));
    }

private:
    // Reads until `enough`, the server's close, or `waitMs`.
    void readUntil(const std::function<bool()> &enough, int waitMs)
    {
        QElapsedTimer waited;
        waited.start();
        while (m_fd >= 0 && !m_closed && !enough() && waited.elapsed() < waitMs) {
            pollfd watched {m_fd, POLLIN, 0};
            if (::poll(&watched, 1, 10) <= 0)
                continue;
            char buffer[4096];
            const ssize_t got = ::recv(m_fd, buffer, sizeof(buffer), 0);
            if (got <= 0)
                m_closed = true;
            else
                m_received.append(buffer, size_t(got));
        }
    }

    int m_fd = -1;
    bool m_closed = false;
    std::string m_received;
};

} // namespace

class TestHttpServer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A stop lets running handlers finish and sends their answers, answers 503 to a
    // request that was still waiting for a worker and to one that comes while it
    // waits, then closes: all within a second of the handlers ending.
    void stopDrainsBeforeItCloses()
    {
        auto created = HttpServerModule::create();
        QVERIFY2(created, qPrintable(created ? QString() : created.error()));
        std::unique_ptr<HttpServer> server = std::move(created).value();

        std::promise<void> release;
        const std::shared_future<void> released = release.get_future().share();
        std::atomic<int> entered {0};
        server->get("/slow", [&](const HttpRequest &, HttpResponse &response) {
            ++entered;
            released.wait();
            response.body = "slow";
            response.contentType = "text/plain";
        });
        const int port = server->bindLoopback();
        QVERIFY(port > 0);
        std::thread serving([&] { server->serve(); });
        std::thread stopping;
        std::atomic<bool> stopped {false};
        bool releasedOnce = false;
        const auto releaseHandlers = [&] {
            if (!std::exchange(releasedOnce, true))
                release.set_value();
        };
        // A failed check still ends every thread.
        const std::shared_ptr<void> ending(nullptr, [&](void *) {
            releaseHandlers();
            if (stopping.joinable())
                stopping.join();
            else
                server->stop();
            serving.join();
        });

        // Every handler thread busy: the next request waits in the queue.
        std::vector<std::unique_ptr<Request>> running;
        for (int i = 0; i < HttpServer::handlerThreads; ++i)
            running.push_back(std::make_unique<Request>(port, "/slow"));
        QTRY_COMPARE(entered.load(), HttpServer::handlerThreads);
        const auto queued = std::make_unique<Request>(port, "/slow");
        // Answered by the event loop itself, a request on a later connection comes back
        // only once the loop has read the one before it.
        QCOMPARE(Request(port, "/missing").status(), 404);
        QCOMPARE(entered.load(), HttpServer::handlerThreads);

        stopping = std::thread([&] {
            server->stop();
            stopped = true;
        });
        // Until the stop began a path without a route is 404; then every request is 503.
        int probed = 404;
        QElapsedTimer waited;
        waited.start();
        while (probed == 404 && waited.elapsed() < 2000)
            probed = Request(port, "/missing").status();
        QCOMPARE(probed, 503);
        QVERIFY(!stopped);

        QElapsedTimer sinceRelease;
        sinceRelease.start();
        releaseHandlers();
        stopping.join();
        QVERIFY2(sinceRelease.elapsed() < 1000,
                 qPrintable(QString::number(sinceRelease.elapsed())));
        QCOMPARE(size_t(entered), running.size());
        for (const auto &request : running) {
            const std::string answer = request->received(1000);
            QCOMPARE(Request::statusOf(answer), 200);
            QVERIFY2(answer.ends_with("\r\n\r\nslow"), answer.c_str());
            QVERIFY(request->isClosed());
        }
        QCOMPARE(Request::statusOf(queued->received(1000)), 503);
        QVERIFY(queued->isClosed());
    }
};

QTEST_GUILESS_MAIN(TestHttpServer)
#include "tst_HttpServer.moc"
