// Measures authenticated GET /v1/meetings on the loopback API over one kept-alive
// connection, with a store of many meetings, and prints the median and the 95th
// percentile: once quiet, once while 64 other connections drip request heads that
// never end (one byte a second each, reconnecting when the server drops them).
//
//     bench_api [meetings] [requests]

#include "FakeSecretStore.h"
#include "MeetingFixtures.h"
#include "api/ConsumerStore.h"
#include "api/LocalAPIServer.h"
#include "base/SystemClock.h"
#include "base/Uuid.h"
#include "meetings/Meeting.h"
#include "meetings/MeetingStore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <future>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace quenrow;

namespace {

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[index];
}

// Times `requests` list requests; empty when one failed. Runs on its own thread
// while this one serves the handlers.
//
// The body goes into one buffer reserved up front: grown anew for each answer, it
// was this client's allocator, not the server, that the figures showed (freed pages
// handed back to the system and faulted in again, more or less so depending on which
// heap the measuring thread happened to get).
std::pair<std::vector<double>, size_t> measure(int port, const std::string &token, int requests)
{
    auto run = std::async(std::launch::async, [=] {
        httplib::Client client("127.0.0.1", port);
        client.set_keep_alive(true);
        client.set_default_headers(
            {{"Host", "127.0.0.1:" + std::to_string(port)}, {"Authorization", "Bearer " + token}});
        std::vector<double> times;
        std::string body;
        body.reserve(64 * 1024 * 1024);
        for (int i = 0; i < requests; ++i) {
            body.clear();
            QElapsedTimer timer;
            timer.start();
            const auto result =
                client.Get("/v1/meetings", [&body](const char *data, size_t length) {
                    body.append(data, length);
                    return true;
                });
            times.push_back(double(timer.nsecsElapsed()) / 1e6);
            if (!result || result->status != 200) {
                std::fprintf(stderr, "request %d: %s\n", i,
                             result ? std::to_string(result->status).c_str()
                                    : httplib::to_string(result.error()).c_str());
                return std::make_pair(std::vector<double>(), size_t(0));
            }
        }
        return std::make_pair(times, body.size());
    });
    while (run.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return run.get();
}

// 64 connections that each send a request head one byte a second, until stopped.
class Drippers
{
public:
    explicit Drippers(int port)
        : m_port(port)
        , m_thread([this] { run(); })
    { }
    ~Drippers()
    {
        m_stop = true;
        m_thread.join();
        for (const int fd : m_sockets)
            ::close(fd);
    }

private:
    int connectOne() const
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(quint16(m_port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address));
        const std::string head = "GET /v1/meetings HTTP/1.1\r\nHost: 127.0.0.1:"
            + std::to_string(m_port) + "\r\nX-Drip: ";
        ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
        return fd;
    }

    void run()
    {
        for (int i = 0; i < 64; ++i)
            m_sockets.push_back(connectOne());
        while (!m_stop) {
            for (int &fd : m_sockets) {
                char byte;
                const ssize_t got = ::recv(fd, &byte, 1, MSG_DONTWAIT);
                if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                    || ::send(fd, "x", 1, MSG_NOSIGNAL) != 1) {
                    ::close(fd);
                    fd = connectOne();
                }
            }
            for (int i = 0; i < 10 && !m_stop; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    int m_port;
    std::vector<int> m_sockets;
    std::atomic<bool> m_stop {false};
    std::thread m_thread;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int count = args.size() > 1 ? args[1].toInt() : 10000;
    const int requests = args.size() > 2 ? args[2].toInt() : 1000;

    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.path().toUtf8());
    QLoggingCategory::setFilterRules(QStringLiteral("org.quenrow.Quenrow.*.info=false"));
    bench::fillRecordings(count);

    MeetingStore store({});
    store.rescan();
    test::FakeSecretStore secrets;
    ConsumerStore consumers(secrets, Clock::system());
    consumers.load();
    const Consumer consumer = consumers.createConsumer(QStringLiteral("Bench"), false);
    LocalAPIServer server(store, consumers, Clock::system());
    server.start();
    if (!server.port()) {
        std::fprintf(stderr, "the server did not start\n");
        return 1;
    }
    const int port = int(*server.port());
    const std::string token = consumer.token.toStdString();

    const auto [quiet, bodyBytes] = measure(port, token, requests);
    std::vector<double> dripping;
    {
        const Drippers drippers(port);
        // Their heads are in before the clock starts.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        dripping = measure(port, token, requests).first;
    }
    server.stop();
    if (quiet.empty() || dripping.empty()) {
        std::fprintf(stderr, "a request failed\n");
        return 1;
    }
    std::printf(
        "%d authenticated GET /v1/meetings with %d meetings (%zu-byte body): median "
        "%.2f ms, 95th percentile %.2f ms, max %.2f ms (targets: at most 7.2 ms and 8.0 ms)\n",
        requests, count, bodyBytes, percentile(quiet, 0.5), percentile(quiet, 0.95),
        *std::max_element(quiet.begin(), quiet.end()));
    std::printf("the same while 64 connections drip their heads: median %.2f ms, 95th percentile "
                "%.2f ms, max %.2f ms (target: median under %.2f ms, twice the quiet one)\n",
                percentile(dripping, 0.5), percentile(dripping, 0.95),
                *std::max_element(dripping.begin(), dripping.end()), 2 * percentile(quiet, 0.5));
    return 0;
}
