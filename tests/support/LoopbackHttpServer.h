#pragma once

#include <QString>

#include <atomic>
#include <condition_variable>
#include <httplib.h>
#include <memory>
#include <mutex>
#include <thread>

namespace quenrow::test {

// A real HTTP server on a loopback address (127.0.0.1 unless told another of
// 127.0.0.0/8) at a free port, serving from its own thread. Register routes on
// server() before start(); handlers run on the server thread.
class LoopbackHttpServer
{
public:
    explicit LoopbackHttpServer(const QString &host = QStringLiteral("127.0.0.1"));
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer &) = delete;
    LoopbackHttpServer &operator=(const LoopbackHttpServer &) = delete;

    httplib::Server &server() { return m_server; }
    // At a free port, or at `port` (false when it is taken).
    bool start(int port = 0);
    void stop();
    int port() const { return m_port; }
    // "http://<host>:<port><path>"
    QString url(const QString &path = QString()) const;
    QString host() const { return m_host; }
    // A response that never ends: one byte at once and one every 20 s until the
    // client leaves or the server stops. `requests`, when given, counts requests.
    void serveTrickle(const std::string &pattern, const std::string &contentType,
                      std::shared_ptr<std::atomic_int> requests = {});

private:
    QString m_host;
    httplib::Server m_server;
    std::thread m_thread;
    int m_port = -1;
    std::mutex m_stopMutex;
    std::condition_variable m_stopCondition;
    bool m_stopping = false;
};

} // namespace quenrow::test
