#pragma once

#include "LoopbackHttpServer.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

namespace quenrow::test {

// A streaming HTTP peer on loopback for language-model clients. It records
// every request, answers with a scripted status and headers, and then sends
// exactly the event-stream bytes the test pushes, when it pushes them: the test,
// never a timer, decides when each frame leaves. Connections are kept alive.
class ScriptedSseServer
{
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    struct Request
    {
        QString method;
        QString path;
        std::multimap<QString, QString> headers; // names in lower case
        QByteArray body;
        int remotePort = 0;
        TimePoint receivedAt; // when its last byte had arrived
    };

    // What every following request gets. A streamed reply sends the pushed
    // frames as a chunked body; any other sends `body` at once.
    struct Reply
    {
        int status = 200;
        std::multimap<QString, QString> headers;
        bool streamed = true;
        QByteArray body;
    };

    ScriptedSseServer();
    ~ScriptedSseServer();
    ScriptedSseServer(const ScriptedSseServer &) = delete;
    ScriptedSseServer &operator=(const ScriptedSseServer &) = delete;

    // "http://127.0.0.1:<port>"
    QString baseUrl() const { return m_http.url(); }
    void setReply(const Reply &reply);

    // Sends bytes on the streamed reply in progress (or the next one), as one write.
    void push(const QByteArray &bytes);
    // Ends the body properly; the connection stays open for the next request.
    void endBody();
    // Drops the connection in the middle of the body.
    void closeConnection();

    // The client runs on the test's event loop: poll these with QTRY_* (or
    // while processing events), never with a blocking wait.
    QList<Request> requests() const;
    qsizetype requestCount() const;
    // Blocks until `count` requests have arrived or `bound` has passed; only for a
    // client that runs on a thread of its own, while the test's thread must not
    // process events. True if they arrived.
    bool waitForRequests(qsizetype count, std::chrono::milliseconds bound) const;
    // Every pushed step has been carried out.
    bool allSent() const;
    // The client of the streamed reply in progress has closed its connection.
    bool clientGone() const;
    // When each pushed frame finished writing, in push order.
    QList<TimePoint> sentAt() const;

private:
    enum class Command {
        frame,
        endBody,
        close,
    };
    struct Step
    {
        Command command;
        QByteArray bytes;
    };

    void handle(const httplib::Request &request, httplib::Response &response);
    bool provide(int socket, httplib::DataSink &sink);

    LoopbackHttpServer m_http;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    Reply m_reply;
    std::deque<Step> m_steps;
    QList<Request> m_requests;
    QList<TimePoint> m_sentAt;
    bool m_clientGone = false;
    bool m_stopping = false;
};

} // namespace quenrow::test
