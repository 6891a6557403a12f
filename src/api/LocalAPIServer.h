#pragma once

#include "api/ApiBodies.h"
#include "api/Consumer.h"

#include <QHash>
#include <QObject>
#include <QUuid>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <thread>

namespace quenrow {

class Clock;
class HttpServer;
struct HttpRequest;
class ConsumerStore;
class MeetingStore;

// The loopback HTTP API for paired applications, on 127.0.0.1 at a port the
// system picks, published in endpoint.json. Requests are served on the server's
// threads; every handler does its work on the main thread and waits for it.
// Main thread only.
class LocalAPIServer : public QObject
{
    Q_OBJECT

public:
    static constexpr size_t maxRequestBody = 65536;

    LocalAPIServer(MeetingStore &store, ConsumerStore &consumers, Clock &clock,
                   QObject *parent = nullptr);
    ~LocalAPIServer() override;

    // Binds and starts serving; does nothing while a server runs. Afterwards
    // port() says whether it worked. A server whose listening socket fails ends by
    // itself, as stop() ends it, and can be started again.
    void start();
    // Ends the server, closing every connection, and removes endpoint.json; returns
    // within a moment whatever the clients do.
    void stop();

    // Removes endpoint.json, also one left behind by a process that was killed, so no
    // paired application trusts a port someone else may bind by now.
    static void removeEndpointFile();

    std::optional<qint64> port() const { return m_port; }
    bool isRunning() const { return m_server != nullptr; }

private:
    void buildRoutes(HttpServer &server, const QString &instance);
    bool hostAndOriginAllowed(const HttpRequest &request) const;
    std::optional<Consumer> authenticate(const QByteArray &authorization) const;
    void publishEndpointFile(qint64 port, const QString &instance);
    void serveEnded(quint64 run);

    // Runs `work` on the main thread and waits; nothing when the server stops first.
    template<typename F>
    auto onMain(F work) -> std::optional<decltype(work())>;

    // Each listed meeting's body, until the store changes.
    QHash<QUuid, QByteArray> m_encodedMeetings;
    MeetingStore &m_store;
    ConsumerStore &m_consumers;
    Clock &m_clock;
    std::unique_ptr<QObject> m_context;
    std::unique_ptr<HttpServer> m_server;
    std::thread m_thread;
    std::optional<qint64> m_port;
    // The port for the gate, which runs on the server's thread.
    std::atomic<qint64> m_boundPort {0};
    // Counts starts, so the end of an earlier run is not taken for this one's.
    quint64 m_run = 0;
    std::atomic<bool> m_stopping {false};
};

} // namespace quenrow
