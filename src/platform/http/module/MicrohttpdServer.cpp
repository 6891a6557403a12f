// The HTTP server module: HttpServer over libmicrohttpd. Built as its own shared
// library so that the library and the TLS libraries it links load only when a server
// starts. It sees nothing of the app but HttpServer.h.
//
// The library reads every connection on one epoll thread and bounds each one's memory,
// which bounds the request head. What it lacks we add here: a deadline for the whole
// head (its own time-out restarts with every byte), dropping the longest-idle
// connection for a newcomer (it only refuses newcomers), a cap on header fields, and
// workers for the handlers, which wait for the app's main thread. A connection whose
// request is with a worker is suspended, so the library neither reads nor closes it
// until the worker is done.
//
// A stop drains before it closes: handlers already running finish, requests still
// queued or arriving meanwhile are answered 503, and those answers get a short while
// to leave before every connection is closed.

#include "platform/http/HttpServer.h"
#include "platform/modules/ModuleBuildId.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <microhttpd.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <regex>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <utility>

namespace quenrow {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr size_t maxHeadBytes = 1048576;
constexpr size_t maxHeaderFields = 256;
constexpr auto headDeadline = std::chrono::seconds(10);
constexpr size_t maxConnections = 64;
// A connection's memory holds its head, one record per header field and the answer's
// own head: room for the largest head we accept; the library answers 431 itself to
// one that does not fit.
constexpr size_t connectionMemory = maxHeadBytes + 64 * 1024;
// A body (after a head arrived) that stalls this long ends its connection.
constexpr unsigned idleSeconds = 10;
// How long a stop lets the last answers leave, after its handlers ended; a client that
// reads nothing holds it no longer.
constexpr auto lastAnswersTime = std::chrono::milliseconds(300);

struct Route
{
    std::string method;
    std::regex pattern;
    HttpServer::Handler handler;
    HttpServer::PostHandler postHandler;
};

// One request on its way through the server, in the library's per-request slot.
struct Exchange
{
    enum class Phase { Working, Body, Answer };
    Phase phase = Phase::Working;
    bool bodyStarted = false;
    bool bodyTooLarge = false;
    // Answered from the head: the next call still comes before the body.
    bool answeredAtHead = false;
    HttpRequest request;
    HttpServer::BodyHandler bodyHandler;
    std::string body;
    HttpResponse response;
};

// What the time limits need to know of a connection.
struct Tracked
{
    int fd = -1;
    // Since when its next head is awaited (opened, or its last answer sent).
    SteadyClock::time_point headSince;
    // Its last progress: opened, a head or a piece of body read, an answer sent.
    SteadyClock::time_point lastActive;
    bool awaitingHead = true;
    // Its request is with a worker: suspended, not idle.
    bool busy = false;
    // Shut down by us; the library closes it on its next turn.
    bool dropped = false;
};

struct Job
{
    MHD_Connection *connection;
    Exchange *exchange;
    std::function<void(Exchange &)> work;
};

bool sameName(std::string_view name, std::string_view lower)
{
    return name.size() == lower.size()
        && std::equal(name.begin(), name.end(), lower.begin(), [](char a, char b) {
               return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b;
           });
}

MHD_Result appendPair(void *cls, MHD_ValueKind, const char *key, const char *value)
{
    static_cast<std::vector<std::pair<std::string, std::string>> *>(cls)->emplace_back(
        key ? key : "", value ? value : "");
    return MHD_YES;
}

void freeBody(void *body)
{
    delete static_cast<std::string *>(body);
}

MHD_Result queue(MHD_Connection *connection, HttpResponse &answer, bool close)
{
    auto *body = new std::string(std::move(answer.body));
    MHD_Response *response = MHD_create_response_from_buffer_with_free_callback_cls(
        body->size(), body->data(), freeBody, body);
    if (!response) {
        delete body;
        return MHD_NO;
    }
    if (!answer.contentType.empty())
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, answer.contentType.c_str());
    for (const auto &[name, value] : answer.headers)
        MHD_add_response_header(response, name.c_str(), value.c_str());
    if (close)
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
    const MHD_Result queued = MHD_queue_response(connection, unsigned(answer.status), response);
    MHD_destroy_response(response);
    return queued;
}

bool hasBody(MHD_Connection *connection)
{
    const char *length =
        MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
    return (length && std::strtoull(length, nullptr, 10) > 0)
        || MHD_lookup_connection_value(connection, MHD_HEADER_KIND,
                                       MHD_HTTP_HEADER_TRANSFER_ENCODING);
}

MHD_Result queueStatus(MHD_Connection *connection, int status)
{
    HttpResponse answer;
    answer.status = status;
    return queue(connection, answer, true);
}

// What a request gets from a server that is stopping.
HttpResponse unavailable()
{
    HttpResponse answer;
    answer.status = 503;
    return answer;
}

class MicrohttpdServer final : public HttpServer
{
public:
    MicrohttpdServer() = default;

    ~MicrohttpdServer() override
    {
        stop();
        if (m_wakeFd >= 0)
            ::close(m_wakeFd);
    }

    void setMaximumBodySize(size_t bytes) override { m_maxBody = bytes; }
    void setGate(Gate gate) override { m_gate = std::move(gate); }

    void get(const std::string &pattern, Handler handler) override
    {
        m_routes.push_back({MHD_HTTP_METHOD_GET, std::regex(pattern), std::move(handler), {}});
    }

    void remove(const std::string &pattern, Handler handler) override
    {
        m_routes.push_back({MHD_HTTP_METHOD_DELETE, std::regex(pattern), std::move(handler), {}});
    }

    void post(const std::string &pattern, PostHandler handler) override
    {
        m_routes.push_back({MHD_HTTP_METHOD_POST, std::regex(pattern), {}, std::move(handler)});
    }

    int bindLoopback() override
    {
        if (m_daemon)
            return -1;
        m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (m_wakeFd < 0)
            return -1;
        // Our own socket, so nothing but SO_REUSEADDR is set on it.
        const int listening = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listening < 0)
            return -1;
        const int yes = 1;
        ::setsockopt(listening, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (::bind(listening, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0
            || ::listen(listening, 256) != 0
            || ::getsockname(listening, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
            ::close(listening);
            return -1;
        }
        for (int i = 0; i < HttpServer::handlerThreads; ++i)
            m_workers.emplace_back([this] { work(); });
        // One more than we keep, so a newcomer gets in and we pick whom to drop.
        m_daemon = MHD_start_daemon(
            MHD_USE_EPOLL_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME, 0, nullptr, nullptr,
            &MicrohttpdServer::onRequest, this, MHD_OPTION_LISTEN_SOCKET, listening,
            MHD_OPTION_CONNECTION_MEMORY_LIMIT, connectionMemory, MHD_OPTION_CONNECTION_LIMIT,
            unsigned(maxConnections + 1), MHD_OPTION_CONNECTION_TIMEOUT, idleSeconds,
            MHD_OPTION_NOTIFY_CONNECTION, &MicrohttpdServer::onConnection, this,
            MHD_OPTION_NOTIFY_COMPLETED, &MicrohttpdServer::onCompleted, this, MHD_OPTION_END);
        if (!m_daemon) {
            ::close(listening);
            stopWorkers();
            return -1;
        }
        m_listenFd = listening;
        return ntohs(address.sin_port);
    }

    void serve() override
    {
        pollfd watched[2] = {{m_wakeFd, POLLIN, 0}, {m_listenFd, 0, 0}};
        while (!m_stopping) {
            const int timeout = closeOverdueHeads();
            if (::poll(watched, 2, timeout) < 0 && errno != EINTR)
                break;
            if (watched[1].revents & (POLLHUP | POLLERR | POLLNVAL)) {
                // Someone shut our listening socket: the library would spin on it.
                const std::lock_guard lock(m_stopMutex);
                if (!m_stopping && m_daemon)
                    m_quiescedFd = MHD_quiesce_daemon(m_daemon);
                break;
            }
            uint64_t count;
            while (::read(m_wakeFd, &count, sizeof(count)) > 0) { }
        }
    }

    void stop() override
    {
        const std::lock_guard stopLock(m_stopMutex);
        if (!m_daemon)
            return;
        m_stopping = true;
        wakeWatchdog();
        // Every suspended connection must be resumed before the library stops; each
        // leaves its worker with an answer.
        stopWorkers();
        {
            std::unique_lock lock(m_mutex);
            m_exchangeEnded.wait_for(lock, lastAnswersTime, [this] { return m_exchanges == 0; });
        }
        MHD_stop_daemon(m_daemon);
        m_daemon = nullptr;
        if (m_quiescedFd >= 0)
            ::close(m_quiescedFd);
        m_quiescedFd = -1;
        m_listenFd = -1;
    }

private:
    // ---- the library's callbacks, on its event thread ----

    static MHD_Result onRequest(void *cls, MHD_Connection *connection, const char *url,
                                const char *method, const char *, const char *upload,
                                size_t *uploadSize, void **slot)
    {
        auto *self = static_cast<MicrohttpdServer *>(cls);
        auto *exchange = static_cast<Exchange *>(*slot);
        if (!exchange) {
            exchange = new Exchange;
            *slot = exchange;
            self->noteHead(connection);
            return self->begin(connection, *exchange, url, method);
        }
        switch (exchange->phase) {
        case Exchange::Phase::Answer:
            // An answer queued before the request is whole ends the connection (the
            // library will not read a body after it): without a body, wait for the
            // call that comes once it is whole, and keep the connection.
            if (std::exchange(exchange->answeredAtHead, false) && !hasBody(connection))
                return MHD_YES;
            // The last answers of a stopping server say so, so no client sends more.
            return queue(connection, exchange->response, self->m_stopping);
        case Exchange::Phase::Body:
            if (self->m_stopping)
                return queueStatus(connection, 503);
            return self->readBody(connection, *exchange, upload, uploadSize);
        case Exchange::Phase::Working:
            break;
        }
        return MHD_NO;
    }

    static void onCompleted(void *cls, MHD_Connection *connection, void **slot,
                            MHD_RequestTerminationCode)
    {
        auto *self = static_cast<MicrohttpdServer *>(cls);
        const std::lock_guard lock(self->m_mutex);
        if (*slot) {
            delete static_cast<Exchange *>(*slot);
            *slot = nullptr;
            if (--self->m_exchanges == 0)
                self->m_exchangeEnded.notify_all();
        }
        const auto it = self->m_connections.find(connection);
        if (it == self->m_connections.end())
            return;
        it->second.awaitingHead = true;
        it->second.headSince = it->second.lastActive = SteadyClock::now();
        self->scheduleWatchdog(it->second.headSince + headDeadline);
    }

    static void onConnection(void *cls, MHD_Connection *connection, void **,
                             MHD_ConnectionNotificationCode code)
    {
        auto *self = static_cast<MicrohttpdServer *>(cls);
        const std::lock_guard lock(self->m_mutex);
        if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
            // Called before the library closes the socket: while listed, its fd is ours.
            self->m_connections.erase(connection);
            return;
        }
        const MHD_ConnectionInfo *info =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
        Tracked tracked;
        tracked.fd = info ? info->connect_fd : -1;
        tracked.headSince = tracked.lastActive = SteadyClock::now();
        self->m_connections[connection] = tracked;
        self->dropLongestIdle(connection);
        self->scheduleWatchdog(tracked.headSince + headDeadline);
    }

    MHD_Result begin(MHD_Connection *connection, Exchange &exchange, const char *url,
                     const char *method)
    {
        const MHD_ConnectionInfo *head =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_REQUEST_HEADER_SIZE);
        const int fields = MHD_get_connection_values(connection, MHD_HEADER_KIND, nullptr, nullptr);
        if ((head && head->header_size > maxHeadBytes) || size_t(fields) > maxHeaderFields)
            return queueStatus(connection, 431);
        HttpRequest &request = exchange.request;
        MHD_get_connection_values(connection, MHD_HEADER_KIND, appendPair, &request.headers);
        // Two Host headers leave the gate guessing which one counts, two lengths where
        // the body ends.
        for (const std::string_view once : {"host", "content-length"}) {
            const auto seen =
                std::count_if(request.headers.begin(), request.headers.end(),
                              [once](const auto &header) { return sameName(header.first, once); });
            if (seen > 1)
                return queueStatus(connection, 400);
        }
        MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, appendPair,
                                  &request.queryItems);
        if (m_gate && m_gate(request, exchange.response))
            return queue(connection, exchange.response, m_stopping);
        if (m_stopping)
            return queueStatus(connection, 503);

        // HEAD is answered as GET, without the body.
        const std::string_view asked = std::string_view(method) == MHD_HTTP_METHOD_HEAD
            ? std::string_view(MHD_HTTP_METHOD_GET)
            : std::string_view(method);
        const std::string path(url ? url : "");
        for (const Route &route : m_routes) {
            std::smatch match;
            if (route.method != asked || !std::regex_match(path, match, route.pattern))
                continue;
            for (const auto &group : match)
                request.matches.push_back(group.str());
            const bool dispatched = route.postHandler
                ? dispatch(connection, exchange,
                           [&route](Exchange &job) {
                               job.bodyHandler = route.postHandler(job.request, job.response);
                               job.phase = job.bodyHandler ? Exchange::Phase::Body
                                                           : Exchange::Phase::Answer;
                               job.answeredAtHead = !job.bodyHandler;
                           })
                : dispatch(connection, exchange, [&route](Exchange &job) {
                      route.handler(job.request, job.response);
                      job.phase = Exchange::Phase::Answer;
                      job.answeredAtHead = true;
                  });
            return dispatched ? MHD_YES : queueStatus(connection, 503);
        }
        exchange.response.status = 404;
        return queue(connection, exchange.response, m_stopping);
    }

    MHD_Result readBody(MHD_Connection *connection, Exchange &exchange, const char *upload,
                        size_t *uploadSize)
    {
        if (!exchange.bodyStarted) {
            // The first call after the head was let through: none of the body is read yet.
            exchange.bodyStarted = true;
            const char *declared = MHD_lookup_connection_value(connection, MHD_HEADER_KIND,
                                                               MHD_HTTP_HEADER_CONTENT_LENGTH);
            if (declared && std::strtoull(declared, nullptr, 10) > m_maxBody)
                return queueStatus(connection, 413);
            return MHD_YES;
        }
        if (*uploadSize > 0) {
            // A chunked body's length shows only as it comes: past the cap, the rest is
            // read and dropped, since the library cannot answer in the middle of a body.
            if (!exchange.bodyTooLarge && exchange.body.size() + *uploadSize > m_maxBody) {
                exchange.bodyTooLarge = true;
                std::string().swap(exchange.body);
            }
            if (!exchange.bodyTooLarge)
                exchange.body.append(upload, *uploadSize);
            *uploadSize = 0;
            touch(connection);
            return MHD_YES;
        }
        if (exchange.bodyTooLarge)
            return queueStatus(connection, 413);
        const bool dispatched = dispatch(connection, exchange, [](Exchange &job) {
            job.bodyHandler(job.body, job.response);
            job.phase = Exchange::Phase::Answer;
        });
        return dispatched ? MHD_YES : queueStatus(connection, 503);
    }

    // ---- workers ----

    // False once the workers are ending: nothing would resume the connection.
    bool dispatch(MHD_Connection *connection, Exchange &exchange,
                  std::function<void(Exchange &)> work)
    {
        {
            const std::lock_guard lock(m_jobMutex);
            if (m_workersEnd)
                return false;
            exchange.phase = Exchange::Phase::Working;
            setBusy(connection, true);
            MHD_suspend_connection(connection);
            m_jobs.push_back({connection, &exchange, std::move(work)});
        }
        m_jobReady.notify_one();
        return true;
    }

    void work()
    {
        for (;;) {
            Job job;
            {
                std::unique_lock lock(m_jobMutex);
                m_jobReady.wait(lock, [this] { return m_workersEnd || !m_jobs.empty(); });
                if (m_jobs.empty())
                    return;
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            Exchange &exchange = *job.exchange;
            if (m_stopping) {
                // Not begun before the stop: it would only delay it.
                exchange.response = unavailable();
                exchange.answeredAtHead = !exchange.bodyStarted;
                exchange.phase = Exchange::Phase::Answer;
            } else {
                try {
                    job.work(exchange);
                } catch (...) {
                    exchange.response = HttpResponse();
                    exchange.response.status = 500;
                    exchange.phase = Exchange::Phase::Answer;
                }
            }
            setBusy(job.connection, false);
            // The last touch: once resumed, the connection and its exchange are the
            // library's again.
            MHD_resume_connection(job.connection);
        }
    }

    void stopWorkers()
    {
        {
            const std::lock_guard lock(m_jobMutex);
            m_workersEnd = true;
        }
        m_jobReady.notify_all();
        // Workers drain the queue (resuming without working) before they end.
        for (std::thread &worker : m_workers)
            worker.join();
        m_workers.clear();
    }

    // ---- time limits ----

    // A whole head came: an exchange begins.
    void noteHead(MHD_Connection *connection)
    {
        const std::lock_guard lock(m_mutex);
        ++m_exchanges;
        if (const auto it = m_connections.find(connection); it != m_connections.end()) {
            it->second.awaitingHead = false;
            it->second.lastActive = SteadyClock::now();
        }
    }

    void touch(MHD_Connection *connection)
    {
        const std::lock_guard lock(m_mutex);
        if (const auto it = m_connections.find(connection); it != m_connections.end())
            it->second.lastActive = SteadyClock::now();
    }

    void setBusy(MHD_Connection *connection, bool busy)
    {
        const std::lock_guard lock(m_mutex);
        if (const auto it = m_connections.find(connection); it != m_connections.end()) {
            it->second.busy = busy;
            it->second.lastActive = SteadyClock::now();
        }
    }

    // Under m_mutex. Shutting the socket down makes the library close it at once, on
    // its own thread; a connection with input waiting is not idle.
    void dropLongestIdle(MHD_Connection *newcomer)
    {
        size_t live = 0;
        Tracked *idlest = nullptr;
        for (auto &[connection, tracked] : m_connections) {
            if (tracked.dropped)
                continue;
            ++live;
            if (connection == newcomer || tracked.busy)
                continue;
            int waiting = 0;
            if (::ioctl(tracked.fd, FIONREAD, &waiting) == 0 && waiting > 0)
                continue;
            if (!idlest || tracked.lastActive < idlest->lastActive)
                idlest = &tracked;
        }
        if (live <= maxConnections || !idlest)
            return;
        ::shutdown(idlest->fd, SHUT_RDWR);
        idlest->dropped = true;
    }

    // Closes the connections whose head is overdue; the milliseconds until the next
    // one is, or -1.
    int closeOverdueHeads()
    {
        const std::lock_guard lock(m_mutex);
        const auto now = SteadyClock::now();
        auto next = SteadyClock::time_point::max();
        for (auto &[connection, tracked] : m_connections) {
            if (!tracked.awaitingHead || tracked.dropped)
                continue;
            const auto deadline = tracked.headSince + headDeadline;
            if (deadline <= now) {
                ::shutdown(tracked.fd, SHUT_RDWR);
                tracked.dropped = true;
            } else {
                next = std::min(next, deadline);
            }
        }
        m_watchdogWake = next;
        if (next == SteadyClock::time_point::max())
            return -1;
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - now);
        return int(wait.count());
    }

    // Under m_mutex: wakes the watchdog when a deadline comes before its next look.
    void scheduleWatchdog(SteadyClock::time_point deadline)
    {
        if (deadline < m_watchdogWake) {
            m_watchdogWake = deadline;
            wakeWatchdog();
        }
    }

    void wakeWatchdog()
    {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_wakeFd, &one, sizeof(one));
    }

    size_t m_maxBody = SIZE_MAX;
    Gate m_gate;
    std::vector<Route> m_routes;

    MHD_Daemon *m_daemon = nullptr;
    // Read by the watchdog thread while stop() clears it.
    std::atomic<int> m_listenFd {-1};
    int m_quiescedFd = -1;
    int m_wakeFd = -1;
    std::atomic<bool> m_stopping {false};
    std::mutex m_stopMutex;

    std::mutex m_mutex;
    std::unordered_map<MHD_Connection *, Tracked> m_connections;
    // Requests whose head came and that have not ended, answered or not.
    size_t m_exchanges = 0;
    std::condition_variable m_exchangeEnded;
    SteadyClock::time_point m_watchdogWake = SteadyClock::time_point::max();

    std::mutex m_jobMutex;
    std::condition_variable m_jobReady;
    std::deque<Job> m_jobs;
    bool m_workersEnd = false;
    std::vector<std::thread> m_workers;
};

} // namespace
} // namespace quenrow

extern "C" __attribute__((visibility("default"))) quenrow::HttpServer *quenrowCreateHttpServer()
{
    return new quenrow::MicrohttpdServer();
}
