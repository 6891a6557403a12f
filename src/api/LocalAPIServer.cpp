/*
 * Serves meetings, transcripts and webhook registration to paired applications over HTTP on the
 * loopback interface. start() builds the routes, binds a port, serves on a thread of its own and
 * publishes endpoint.json; stop() undoes this in a fixed order. Handlers reach the stores only
 * through onMain(), which posts work to the main thread and waits for its result. A gate checks
 * Host and Origin, and the routes other than health check the bearer token. m_stopping ends those
 * waits, so that stop() can join the thread.
 */
#include "api/LocalAPIServer.h"

#include "api/ConsumerStore.h"
#include "api/EndpointFileGuard.h"
#include "base/AtomicFile.h"
#include "base/Clock.h"
#include "base/Iso8601.h"
#include "base/JsonWriter.h"
#include "base/Logging.h"
#include "base/QueuedHandOver.h"
#include "base/Uuid.h"
#include "meetings/MeetingStore.h"
#include "platform/http/HttpServerModule.h"
#include "platform/paths/DataFolders.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonObject>
#include <QRandomGenerator>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace quenrow {

QUENROW_LOGGING_CATEGORY(lcLocalAPI, "LocalAPI")

namespace {

// A transcript of many hours is a few megabytes; past this it is not one of ours.
constexpr qint64 maximumTranscriptSize = 256 * 1024 * 1024;

// 128 random bits in hex, drawn at each start: endpoint.json and the health route
// both name it, so a paired application can tell our server from one that took the
// port after we died, before it sends a token.
QString newInstance()
{
    quint32 words[4];
    // Taken from the system's generator, so the value cannot be foretold. Four 32-bit words are 16
    // bytes, or 32 hex digits.
    QRandomGenerator::system()->fillRange(words);
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char *>(words), sizeof(words)).toHex());
}

// Content-Type has a field of its own in the response, so it is picked out of the headers,
// whatever its case, and not added to them. Without that header the response keeps the content
// type it had.
void send(HttpResponse &response, const ApiResponse &answer)
{
    response.status = answer.status;
    for (const auto &[name, value] : answer.headers) {
        if (name.compare("Content-Type", Qt::CaseInsensitive) == 0)
            response.contentType = value.toStdString();
        else
            response.headers.emplace_back(name.toStdString(), value.toStdString());
    }
    response.body = answer.body.toStdString();
}

// Used when onMain() gave up because the server is stopping. Only the status is set.
void unavailable(HttpResponse &response)
{
    response.status = 503;
}

} // namespace

// Runs work on the main thread and returns its result, or nullopt when the server stops first. An
// exception thrown by the work is thrown again here. It must not be called on the main thread,
// which would then wait for an event that it cannot deliver itself.
template<typename F>
auto LocalAPIServer::onMain(F work) -> std::optional<decltype(work())>
{
    using T = decltype(work());
    // Shared with the posted work, which may still be queued after this call has given up and
    // returned.
    auto promise = std::make_shared<std::promise<T>>();
    std::future<T> future = promise->get_future();
    // Set when the wait gives up; the main thread, busy stopping until then, finds it
    // set, so a request answered 503 never changes anything afterwards.
    auto abandoned = std::make_shared<std::atomic<bool>>(false);
    // Posted to an object the server owns: once the server is gone, it never runs.
    QMetaObject::invokeMethod(m_context.get(),
                              handedOver([work = std::move(work), promise, abandoned] {
                                  if (*abandoned)
                                      return;
                                  // A failure goes back to the server thread, which answers 500.
                                  try {
                                      promise->set_value(work());
                                  } catch (...) {
                                      promise->set_exception(std::current_exception());
                                  }
                              }),
                              Qt::QueuedConnection);
    // Polled, so stop() on the main thread can end the wait and join this thread.
    while (future.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
        // Looked at only after 20 ms without a result, so work that finishes in time is still
        // answered while the server stops.
        if (m_stopping) {
            *abandoned = true;
            return std::nullopt;
        }
    }
    return future.get();
}

LocalAPIServer::LocalAPIServer(MeetingStore &store, ConsumerStore &consumers, Clock &clock,
                               QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_consumers(consumers)
    , m_clock(clock)
    , m_context(std::make_unique<QObject>())
{
    // The cached encodings are dropped together on any change; otherwise the meeting list would go
    // on returning old data.
    connect(&m_store, &MeetingStore::meetingsChanged, this, [this] { m_encodedMeetings.clear(); });
}

// The server thread uses this object, so it has to be joined before the members go.
LocalAPIServer::~LocalAPIServer()
{
    stop();
}

// Does nothing while a server is running. When creating or binding fails, m_server stays empty, so
// start() can be called again.
void LocalAPIServer::start()
{
    if (m_server)
        return;
    auto created = HttpServerModule::create();
    if (!created) {
        qCCritical(lcLocalAPI).noquote() << "LocalAPIServer cannot start:" << created.error();
        return;
    }
    std::unique_ptr<HttpServer> server = std::move(created).value();
    server->setMaximumBodySize(maxRequestBody);
    const QString instance = newInstance();
    // Before binding, so no request can arrive ahead of the gate and the routes. The same instance
    // goes into the health answer and into endpoint.json, where clients compare the two.
    buildRoutes(*server, instance);

    const int port = server->bindLoopback();
    if (port <= 0) {
        qCCritical(lcLocalAPI) << "LocalAPIServer failed to bind; leaving serverTask cleared";
        return;
    }
    // Still true after an earlier stop(); left so, onMain() would give up on any work not done
    // within its first 20 ms.
    m_stopping = false;
    // Set before the thread starts, because the gate compares the Host header with this port.
    m_boundPort = port;
    m_server = std::move(server);
    m_port = port;
    // Numbers each run, so that a late message from an old thread is recognised. After stop() and
    // a new start(), the end of run 1 arrives while m_run is 2 and is ignored.
    const quint64 run = ++m_run;
    // The plain pointer stays valid for the whole thread, since stop() joins it before resetting
    // m_server.
    m_thread = std::thread([this, server = m_server.get(), run] {
        server->serve();
        // Ended by stop(), or by itself: the main thread tells which.
        QMetaObject::invokeMethod(m_context.get(), handedOver([this, run] { serveEnded(run); }),
                                  Qt::QueuedConnection);
    });
    // Last, so the port that the file names is already bound when a client reads it.
    publishEndpointFile(port, instance);
    qCInfo(lcLocalAPI).noquote()
        << QStringLiteral("LocalAPIServer bound to 127.0.0.1:%1").arg(port);
}

// The order matters. m_stopping comes first: a handler may be waiting for the main thread, which
// is about to block in join(), and only the flag ends that wait. The server is destroyed after its
// thread has finished. Calling this without a running server does nothing.
void LocalAPIServer::stop()
{
    if (!m_server)
        return;
    m_stopping = true;
    m_server->stop();
    if (m_thread.joinable())
        m_thread.join();
    m_server.reset();
    m_port.reset();
    m_boundPort = 0;
    EndpointFileGuard::disarm();
    removeEndpointFile();
}

// Runs on the main thread after serve() has returned. An ordinary stop() has already cleared
// m_server or begun a newer run, so only an end that nobody asked for gets past this check.
void LocalAPIServer::serveEnded(quint64 run)
{
    if (!m_server || run != m_run || m_stopping)
        return;
    // The listening socket failed: nobody can reach this server any more, and the
    // file would send paired applications to a port anyone may take.
    qCCritical(lcLocalAPI) << "LocalAPIServer stopped";
    stop();
}

// A failure is logged and the server keeps running, though clients cannot find it through the
// file. The guard is armed only after a successful write, with the very path that was written.
void LocalAPIServer::publishEndpointFile(qint64 port, const QString &instance)
{
    const QJsonObject endpoint {
        {QStringLiteral("host"), QStringLiteral("127.0.0.1")},
        {QStringLiteral("instance"), instance},
        {QStringLiteral("pid"), QCoreApplication::applicationPid()},
        {QStringLiteral("port"), port},
        {QStringLiteral("publishedAt"), Iso8601::format(m_clock.now())},
        {QStringLiteral("version"), 1},
    };
    try {
        const QString path = DataFolders::endpointFile();
        const auto written = AtomicFile::write(path, JsonWriter::pretty(endpoint));
        if (!written) {
            qCCritical(lcLocalAPI).noquote()
                << "Failed to write endpoint.json:" << written.error().description();
            return;
        }
        EndpointFileGuard::arm(path);
    } catch (const std::exception &error) {
        qCCritical(lcLocalAPI).noquote() << "Failed to write endpoint.json:" << error.what();
    }
}

// Also reached from the destructor, where an escaping exception would end the process, so a
// failing folder lookup is swallowed. A file that is already gone is no error.
void LocalAPIServer::removeEndpointFile()
{
    try {
        QFile::remove(DataFolders::endpointFile());
    } catch (const std::exception &) { }
}

bool LocalAPIServer::hostAndOriginAllowed(const HttpRequest &request) const
{
    // A web page can reach a loopback port through DNS rebinding or a cross-site
    // request; neither carries our own host and origin.
    const QString port = QString::number(m_boundPort.load());
    const QString host = QString::fromStdString(request.header("Host").value_or("")).toLower();
    if (host != QStringLiteral("127.0.0.1:") + port && host != QStringLiteral("localhost:") + port)
        return false;
    const auto originHeader = request.header("Origin");
    if (!originHeader)
        return true;
    const QString origin = QString::fromStdString(*originHeader);
    return origin == QStringLiteral("http://127.0.0.1:") + port
        || origin == QStringLiteral("http://localhost:") + port;
}

// Reads the consumer store, so it must run on the main thread, inside onMain(). The scheme is
// matched exactly, with its capital letter and one space; those 7 characters are cut off and the
// rest is the token.
std::optional<Consumer> LocalAPIServer::authenticate(const QByteArray &authorization) const
{
    if (!authorization.startsWith("Bearer "))
        return std::nullopt;
    return m_consumers.consumerByToken(QString::fromUtf8(authorization.mid(7)));
}

void LocalAPIServer::buildRoutes(HttpServer &server, const QString &instance)
{
    // The gate returns true when it has answered the request itself and false to let it through to
    // a route.
    server.setGate([this](const HttpRequest &request, HttpResponse &response) {
        if (hostAndOriginAllowed(request))
            return false;
        send(response, errorResponse(QStringLiteral("forbidden"), std::nullopt, 403));
        return true;
    });

    // Built once, since nothing in it changes during a run. The instance consists of hex digits
    // and needs no JSON escaping. The route asks for no token, so a client can compare instances
    // before it sends one.
    const std::string health = R"({"instance":")" + instance.toStdString()
        + R"(","ok":true,"service":"quenrow","version":1})";
    server.get("/v1/health", [health](const HttpRequest &, HttpResponse &response) {
        response.body = health;
        response.contentType = "text/plain; charset=utf-8";
    });

    const auto authorization = [](const HttpRequest &request) {
        // A missing header becomes an empty string, which authenticate() refuses like a wrong
        // scheme.
        return QByteArray::fromStdString(request.header("Authorization").value_or(""));
    };

    server.get(
        "/v1/meetings", [this, authorization](const HttpRequest &request, HttpResponse &response) {
            const QByteArray auth = authorization(request);
            const QString since = QString::fromStdString(request.queryItem("since"));
            const auto answer = onMain([this, auth, since] {
                if (!authenticate(auth))
                    return unauthorized();
                // A value that does not parse sets no lower bound, so the whole list is returned
                // instead of an error.
                const auto from = Iso8601::parse(since);
                QList<QByteArray> listed;
                for (const Meeting &meeting : m_store.meetings()) {
                    // Only earlier meetings are skipped; one that started exactly at the given
                    // time is listed.
                    if (from && meeting.startedAt < *from)
                        continue;
                    // Encoded once per meeting and reused by later requests until meetingsChanged
                    // clears the cache. It needs no lock, because it is used on the main thread
                    // only.
                    auto cached = m_encodedMeetings.constFind(meeting.id);
                    if (cached == m_encodedMeetings.cend()) {
                        const auto encoded = MeetingDTO::from(meeting).encoded();
                        // One meeting that cannot be encoded fails the whole request, rather than
                        // being left out of the list unnoticed.
                        if (!encoded)
                            throw std::runtime_error("unencodable meeting");
                        cached = m_encodedMeetings.insert(meeting.id, *encoded);
                    }
                    listed << *cached;
                }
                return ApiResponse {
                    200, {{"Content-Type", "application/json"}}, MeetingListResponse::join(listed)};
            });
            answer ? send(response, *answer) : unavailable(response);
        });

    server.get(R"(/v1/meetings/([^/]+))",
               [this, authorization](const HttpRequest &request, HttpResponse &response) {
                   const QByteArray auth = authorization(request);
                   const QString idText = QString::fromStdString(request.matches[1]);
                   const auto answer = onMain([this, auth, idText] {
                       if (!authenticate(auth))
                           return unauthorized();
                       const auto id = Uuid::parse(idText);
                       // An id that is not a UUID and an id nobody has get the same answer.
                       const auto meeting = id ? m_store.meeting(*id) : std::nullopt;
                       if (!meeting)
                           return notFound();
                       const auto body = MeetingDTO::from(*meeting).toJson();
                       if (!body)
                           throw std::runtime_error("unencodable meeting");
                       return jsonResponse(*body);
                   });
                   answer ? send(response, *answer) : unavailable(response);
               });

    server.get(
        R"(/v1/meetings/([^/]+)/transcript)",
        [this, authorization](const HttpRequest &request, HttpResponse &response) {
            const QByteArray auth = authorization(request);
            const QString idText = QString::fromStdString(request.matches[1]);
            // The path is found on the main thread; the file is read here.
            const auto found = onMain([this, auth, idText]() -> std::pair<ApiResponse, QString> {
                if (!authenticate(auth))
                    return {unauthorized(), {}};
                const auto id = Uuid::parse(idText);
                const auto meeting = id ? m_store.meeting(*id) : std::nullopt;
                if (!meeting)
                    return {notFound(), {}};
                try {
                    return {{}, meeting->transcriptURL()};
                } catch (const std::exception &) {
                    return {notFound(), {}};
                }
            });
            if (!found)
                return unavailable(response);
            if (found->second.isEmpty())
                return send(response, found->first);
            // Read on the server thread, so a large transcript does not hold up the main thread.
            auto transcript = AtomicFile::read(found->second, maximumTranscriptSize);
            // The meeting exists but its transcript does not, which is an ordinary "not found";
            // other read errors are logged and reported with their description.
            if (!transcript && transcript.error().code == AtomicFileError::missing)
                return send(response, notFound());
            if (!transcript) {
                qCWarning(lcLocalAPI).noquote() << transcript.error().description();
                return send(
                    response,
                    badRequest(QStringLiteral("read failed: ") + transcript.error().description()));
            }
            send(response, {200, {{"Content-Type", "application/json"}}, transcript.value()});
        });

    server.post(
        "/v1/webhooks",
        [this, authorization](const HttpRequest &request,
                              HttpResponse &response) -> HttpServer::BodyHandler {
            // A stranger is refused before any of the body is read.
            const QByteArray auth = authorization(request);
            // The result is nested: an empty outer optional means the server is stopping, an empty
            // inner one that the token matched no consumer. An empty handler is returned in both
            // cases, the response being filled already.
            const auto consumer = onMain([this, auth] { return authenticate(auth); });
            if (!consumer) {
                unavailable(response);
                return {};
            }
            if (!*consumer) {
                send(response, unauthorized());
                return {};
            }
            // Holds its own copy of the consumer, because the body is handled after this function
            // has returned.
            return [this, authenticated = **consumer](const std::string &text,
                                                      HttpResponse &response) {
                const QByteArray body = QByteArray::fromStdString(text);
                const auto answer = onMain([this, authenticated, body] {
                    const auto input = WebhookRegisterInput::decode(body);
                    if (!input)
                        return badRequest(QStringLiteral("expected {\"url\":\"...\"}"));
                    const QString scheme = input->urlText.section(u':', 0, 0);
                    if (!input->urlText.contains(u':')
                        || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
                        return badRequest(QStringLiteral("webhook URL must be http(s)"));
                    // The record as authenticated: revoked meanwhile, the update throws.
                    Consumer changed = authenticated;
                    changed.webhookURL = input->url;
                    // Returns only after the change is stored, so a client that gets the success
                    // answer has its webhook saved. A failure throws and reaches the server thread
                    // through onMain().
                    m_consumers.update(changed);
                    // The address's user information may hold a password.
                    qCInfo(lcLocalAPI).noquote()
                        << QStringLiteral("Consumer %1 registered webhook %2")
                               .arg(changed.name, input->url.toString(QUrl::RemoveUserInfo));
                    return jsonResponse(WebhookRegisterResponse {changed.id, input->url}.toJson());
                });
                answer ? send(response, *answer) : unavailable(response);
            };
        });

    server.remove("/v1/webhooks",
                  [this, authorization](const HttpRequest &request, HttpResponse &response) {
                      const QByteArray auth = authorization(request);
                      // Token check and change happen in one piece of work on the main thread, so
                      // no revocation can fall between them.
                      const auto answer = onMain([this, auth] {
                          const auto consumer = authenticate(auth);
                          if (!consumer)
                              return unauthorized();
                          Consumer changed = *consumer;
                          changed.webhookURL.reset();
                          m_consumers.update(changed);
                          // The same empty answer is given when no webhook was registered, so
                          // repeating the request does no harm.
                          return ApiResponse {204, {}, {}};
                      });
                      answer ? send(response, *answer) : unavailable(response);
                  });
}

} // namespace quenrow
