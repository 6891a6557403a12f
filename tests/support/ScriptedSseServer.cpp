/*
 * Serves HTTP replies whose body is driven step by step from the test's thread. The handler
 * records each request, copies the current reply settings and, for a streamed reply, leaves the
 * body to a provider that cpp-httplib calls repeatedly. The provider takes one step per call from
 * a queue that the test fills. One mutex guards the queue, the records and the flags, and one
 * condition variable announces changes in both directions. The queue belongs to the server and not
 * to a request, so steps pushed early wait for the next streamed reply, and only one such reply
 * should run at a time.
 */
#include "ScriptedSseServer.h"

#include <QDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

namespace quenrow::test {

namespace {

int portOf(const sockaddr_storage &address)
{
    if (address.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in &>(address).sin_port);
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6 &>(address).sin6_port);
    // No real port is negative, so a socket of another family cannot match.
    return -1;
}

// cpp-httplib does not hand the connection's socket to a content provider, and
// a socket stays writable after its peer has left: find it by its two ports to
// watch for the client's close.
int findConnectionSocket(int localPort, int remotePort)
{
    const QStringList entries = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files);
    for (const QString &entry : entries) {
        const int fd = entry.toInt();
        sockaddr_storage local {}, remote {};
        socklen_t localSize = sizeof local, remoteSize = sizeof remote;
        // Fails for descriptors that are not sockets and for listening sockets, which have no
        // peer.
        if (getsockname(fd, reinterpret_cast<sockaddr *>(&local), &localSize) != 0
            || getpeername(fd, reinterpret_cast<sockaddr *>(&remote), &remoteSize) != 0)
            continue;
        // Both ports are compared in order because a client in this same process owns a socket
        // with the two swapped: 8080 to 50000 here is 50000 to 8080 there.
        if (portOf(local) == localPort && portOf(remote) == remotePort)
            return fd;
    }
    return -1;
}

bool peerClosed(int socket)
{
    // Without a socket to watch, the peer counts as present and only a failed write can show that
    // it left.
    if (socket < 0)
        return false;
    pollfd watch {socket, POLLIN | POLLRDHUP, 0};
    // A zero timeout, because the caller holds the mutex and must not block here.
    if (poll(&watch, 1, 0) <= 0)
        return false;
    if (watch.revents & (POLLRDHUP | POLLHUP | POLLERR))
        return true;
    char byte;
    // Zero means the peer ended its side. Peeking leaves real bytes in place for the HTTP library
    // to read.
    return recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

QString toQString(const std::string &text)
{
    return QString::fromStdString(text);
}

} // namespace

ScriptedSseServer::ScriptedSseServer()
{
    httplib::Server &server = m_http.server();
    server.set_tcp_nodelay(true);
    // A high limit, so the server does not close a connection for having carried too many
    // requests.
    server.set_keep_alive_max_count(100000);
    const auto handler = [this](const httplib::Request &request, httplib::Response &response) {
        handle(request, response);
    };
    server.Post(".*", handler);
    server.Get(".*", handler);
    m_http.start();
}

ScriptedSseServer::~ScriptedSseServer()
{
    {
        std::lock_guard lock(m_mutex);
        // Set under the mutex, so a provider between its check and its wait cannot miss it, and
        // before the stop, so that provider does not keep holding a server thread.
        m_stopping = true;
    }
    m_changed.notify_all();
    m_http.stop();
}

void ScriptedSseServer::setReply(const Reply &reply)
{
    std::lock_guard lock(m_mutex);
    m_reply = reply;
}

void ScriptedSseServer::push(const QByteArray &bytes)
{
    {
        std::lock_guard lock(m_mutex);
        m_steps.push_back({Command::frame, bytes});
    }
    m_changed.notify_all();
}

void ScriptedSseServer::endBody()
{
    {
        std::lock_guard lock(m_mutex);
        m_steps.push_back({Command::endBody, {}});
    }
    m_changed.notify_all();
}

void ScriptedSseServer::closeConnection()
{
    {
        std::lock_guard lock(m_mutex);
        m_steps.push_back({Command::close, {}});
    }
    m_changed.notify_all();
}

QList<ScriptedSseServer::Request> ScriptedSseServer::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

qsizetype ScriptedSseServer::requestCount() const
{
    std::lock_guard lock(m_mutex);
    return m_requests.size();
}

bool ScriptedSseServer::waitForRequests(qsizetype count, std::chrono::milliseconds bound) const
{
    std::unique_lock lock(m_mutex);
    // The count covers all requests since construction, not those since the call.
    return m_changed.wait_for(lock, bound, [&] { return m_requests.size() >= count; });
}

bool ScriptedSseServer::allSent() const
{
    std::lock_guard lock(m_mutex);
    return m_steps.empty();
}

bool ScriptedSseServer::clientGone() const
{
    std::lock_guard lock(m_mutex);
    return m_clientGone;
}

QList<ScriptedSseServer::TimePoint> ScriptedSseServer::sentAt() const
{
    std::lock_guard lock(m_mutex);
    return m_sentAt;
}

void ScriptedSseServer::handle(const httplib::Request &request, httplib::Response &response)
{
    Request recorded;
    recorded.receivedAt = std::chrono::steady_clock::now();
    recorded.method = toQString(request.method);
    recorded.path = toQString(request.path);
    for (const auto &[name, value] : request.headers)
        recorded.headers.emplace(toQString(name).toLower(), toQString(value));
    recorded.body = QByteArray::fromStdString(request.body);
    recorded.remotePort = request.remote_port;

    Reply reply;
    {
        // Recording the request, clearing the flag and copying the reply happen under one lock, so
        // a setReply after the request is visible affects later requests only.
        std::lock_guard lock(m_mutex);
        m_requests.append(recorded);
        m_clientGone = false;
        reply = m_reply;
    }
    m_changed.notify_all();

    response.status = reply.status;
    QByteArray contentType = "text/event-stream";
    for (const auto &[name, value] : reply.headers) {
        // The content type is passed along with the body below, so it is kept out of the plain
        // headers, where it would appear a second time.
        if (name.compare(QLatin1StringView("content-type"), Qt::CaseInsensitive) == 0)
            contentType = value.toUtf8();
        else
            response.set_header(name.toStdString(), value.toStdString());
    }
    if (!reply.streamed) {
        response.set_content(reply.body.toStdString(), contentType.toStdString());
        return;
    }
    const int socket = findConnectionSocket(request.local_port, request.remote_port);
    response.set_chunked_content_provider(
        contentType.toStdString(),
        [this, socket](size_t, httplib::DataSink &sink) { return provide(socket, sink); });
}

bool ScriptedSseServer::provide(int socket, httplib::DataSink &sink)
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (m_stopping)
            return false;
        // Looked at before the queue: once the client has gone, remaining steps stay queued and
        // allSent stays false.
        if (peerClosed(socket)) {
            m_clientGone = true;
            m_changed.notify_all();
            return false;
        }
        if (!m_steps.empty())
            break;
        // Nothing notifies when the peer closes, so the wait ends every 5 ms to look at the socket
        // again.
        m_changed.wait_for(lock, std::chrono::milliseconds(5));
    }
    const Step step = m_steps.front();
    // Writing may block, so it runs unlocked on a copy of the step, and the test can go on pushing
    // meanwhile.
    lock.unlock();
    bool keepGoing = true;
    switch (step.command) {
    case Command::frame:
        keepGoing = sink.write(step.bytes.constData(), size_t(step.bytes.size()));
        break;
    case Command::endBody:
        sink.done();
        break;
    case Command::close:
        // Returning false without done() makes cpp-httplib give up the reply, so the client sees
        // the body cut off without its final chunk.
        keepGoing = false;
        break;
    }
    lock.lock();
    // Removed only after it was carried out, so an empty queue means that nothing is still being
    // written.
    m_steps.pop_front();
    if (step.command == Command::frame) {
        // A failed write is stamped too, so the list keeps one entry per frame attempted.
        m_sentAt.append(std::chrono::steady_clock::now());
        // A write can be the first to meet a peer that has just left.
        if (!keepGoing)
            m_clientGone = true;
    }
    lock.unlock();
    m_changed.notify_all();
    return keepGoing;
}

} // namespace quenrow::test
