/*
 * Answers two GET routes the way a model host does: the resolve route redirects to the store
 * route, which picks its answer by the behaviour set at that moment. The constructor registers
 * both handlers, and they run on the HTTP library's threads while the test thread calls the other
 * methods, so files, log and in-flight counts are shared under m_mutex. Bodies are sent by content
 * providers that run after the handler has returned and therefore hold their own copy of the
 * bytes. Stalled bodies wait on a mutex and condition of their own until releaseStalled().
 */
#include "TestModelHub.h"

#include <QRegularExpression>

#include <algorithm>
#include <chrono>
#include <thread>

namespace quenrow::test {

TestModelHub::TestModelHub()
{
    // The first group is greedy and may contain slashes, so "/org/model/resolve/main/x.nemo" gives
    // "x.nemo" as the third group and redirects to "/store/x.nemo". Repository and revision are
    // matched but do not reach the store route.
    m_server.server().Get(R"(/(.+)/resolve/([^/]+)/([^/]+))",
                          [this](const httplib::Request &request, httplib::Response &response) {
                              {
                                  QMutexLocker lock(&m_mutex);
                                  m_log << QStringLiteral("GET ")
                                          + QString::fromStdString(request.path);
                              }
                              // Like a real hub, the redirect carries a short body of its own,
                              // never cut by a Range.
                              const_cast<httplib::Request &>(request).ranges.clear();
                              const std::string target = "/store/" + request.matches[3].str();
                              response.status = 302;
                              response.set_header("Location", target);
                              response.set_content("Found. Redirecting to " + target, "text/plain");
                          });

    m_server.server().Get(
        R"(/store/([^/]+))", [this](const httplib::Request &request, httplib::Response &response) {
            const QString fileName = QString::fromStdString(request.matches[1].str());
            const std::string range = request.get_header_value("Range");
            QByteArray content;
            bool known = false;
            {
                // One lock covers the log entry and the lookup. The copied QByteArray keeps this
                // answer's bytes even if serve() replaces the file while the body is being sent.
                QMutexLocker lock(&m_mutex);
                m_log << QStringLiteral("GET ") + QString::fromStdString(request.path)
                        + (range.empty()
                               ? QString()
                               : QStringLiteral(" Range: ") + QString::fromStdString(range));
                known = m_files.contains(fileName);
                content = m_files.value(fileName);
            }
            // The hub decides about ranges itself; the library would otherwise cut the body.
            const_cast<httplib::Request &>(request).ranges.clear();
            // Read once, so that a setBehaviour() call during the request cannot mix two
            // behaviours in one answer.
            const Behaviour behaviour = m_behaviour;
            // A file that was not served gets this 404 whatever the behaviour, so the cases below
            // need a serve() call first.
            if (!known || behaviour == Behaviour::notFound) {
                response.status = 404;
                response.set_content("Entry not found", "text/plain");
                return;
            }
            switch (behaviour) {
            case Behaviour::emptyNotFound:
                response.status = 404;
                return;
            case Behaviour::emptyOk:
                response.status = 200;
                response.set_content("", "application/octet-stream");
                return;
            case Behaviour::redirectLoop:
                response.status = 302;
                // The target is the request's own path, so the loop ends only when the client
                // stops following it.
                response.set_header("Location", request.path);
                return;
            case Behaviour::redirectToFile:
                response.status = 302;
                response.set_header("Location", "file:///etc/passwd");
                return;
            case Behaviour::endless:
                response.status = 200;
                // The provider does not mark the end of the body, so the library calls it again
                // and the content repeats until a write fails.
                response.set_chunked_content_provider(
                    "application/octet-stream", [content](size_t, httplib::DataSink &sink) {
                        return sink.write(content.constData(), size_t(content.size()));
                    });
                return;
            case Behaviour::announcesTooMuch:
                response.status = 200;
                // A 10-byte file is announced as 10000 bytes. The first call writes the 10 real
                // bytes, the next one comes with at == 10 and returns false, which ends the
                // connection early.
                response.set_content_provider(
                    size_t(content.size()) * 1000, "application/octet-stream",
                    [content](size_t at, size_t, httplib::DataSink &sink) {
                        return at == 0 && sink.write(content.constData(), size_t(content.size()));
                    });
                return;
            default:
                break;
            }

            qsizetype offset = 0;
            // Only a single open-ended range such as "bytes=10-" counts. A range with an end, or
            // no Range header, gets the whole file with 200.
            static const QRegularExpression pattern(QStringLiteral("^bytes=(\\d+)-$"));
            const auto match = pattern.match(QString::fromStdString(range));
            if (match.hasMatch() && behaviour != Behaviour::ignoreRange) {
                offset = match.captured(1).toLongLong();
                // "bytes=10-" is answered from byte 9, and Content-Range below says 9 too, so a
                // client can notice the shift from the header. Offset 0 has no earlier byte and
                // stays.
                if (behaviour == Behaviour::shiftedRange && offset > 0)
                    --offset;
                // Checked after the shift: for a 100-byte file "bytes=100-" is 416 normally, but
                // under shiftedRange it becomes 99 and is answered.
                if (offset >= content.size()) {
                    response.status = 416;
                    return;
                }
                response.status = 206;
                response.set_header("Content-Range",
                                    QStringLiteral("bytes %1-%2/%3")
                                        .arg(offset)
                                        .arg(content.size() - 1)
                                        .arg(content.size())
                                        .toStdString());
            } else {
                response.status = 200;
            }

            {
                QMutexLocker lock(&m_mutex);
                // Counted from here until the releaser at the end of this call runs; the answers
                // that returned earlier are not counted. The maximum is compared and stored under
                // the same lock, so two requests cannot overwrite each other's value.
                const int now = ++m_inFlight[fileName];
                m_maxConcurrent = std::max<int>(m_maxConcurrent, now);
            }
            const QByteArray body = content.mid(offset);
            // The cut is a position in the body, which starts at offset. For a 1000-byte file it
            // is 400, a resume from 300 gets 100 more bytes, and a resume from 400 or later gets
            // none.
            const qsizetype cut = behaviour == Behaviour::closeAt40Percent
                ? content.size() * 4 / 10 - offset
                : body.size();
            // The full body length is announced even when the cut is shorter, so the client sees
            // an incomplete transfer.
            response.set_content_provider(
                size_t(body.size()), "application/octet-stream",
                [this, body, cut, behaviour](size_t at, size_t, httplib::DataSink &sink) {
                    if (at == 0)
                        ++m_bodiesStarted;
                    if (behaviour == Behaviour::stallAfterHeaders) {
                        // Holds this server thread until releaseStalled(). m_released is not set
                        // back, so bodies that would stall later end at once.
                        std::unique_lock lock(m_stallMutex);
                        m_stallCondition.wait(lock, [this] { return m_released; });
                        return false;
                    }
                    const qsizetype end = std::min<qsizetype>(cut, body.size());
                    if (qsizetype(at) >= end)
                        return false; // closes the connection mid-body
                    // A slow body of 1 MiB takes 256 pieces and so at least 512 ms.
                    const qsizetype piece = behaviour == Behaviour::slow ? 4096 : 64 * 1024;
                    if (behaviour == Behaviour::slow)
                        std::this_thread::sleep_for(std::chrono::milliseconds(2));
                    const qsizetype length = std::min<qsizetype>(end - qsizetype(at), piece);
                    return sink.write(body.constData() + at, size_t(length));
                },
                [this, fileName](bool) {
                    // The library calls this when it drops the response, after a broken transfer
                    // as well as a complete one, so the count also falls for cut and stalled
                    // bodies.
                    QMutexLocker lock(&m_mutex);
                    --m_inFlight[fileName];
                });
        });
}

TestModelHub::~TestModelHub()
{
    // A stalled body blocks its server thread, which cannot finish before the release, so this
    // must come before stopping the server.
    releaseStalled();
    m_server.stop();
}

// Files are kept by name alone: the repository is ignored, and a second call with the same name
// replaces the content.
void TestModelHub::serve(const QString &, const QString &fileName, const QByteArray &content)
{
    QMutexLocker lock(&m_mutex);
    m_files.insert(fileName, content);
}

bool TestModelHub::start()
{
    return m_server.start();
}

QStringList TestModelHub::log() const
{
    QMutexLocker lock(&m_mutex);
    return m_log;
}

void TestModelHub::clearLog()
{
    QMutexLocker lock(&m_mutex);
    m_log.clear();
}

void TestModelHub::releaseStalled()
{
    {
        // The flag changes under the mutex, so a body that has just tested it and is about to wait
        // cannot miss the wake-up.
        std::lock_guard lock(m_stallMutex);
        m_released = true;
    }
    m_stallCondition.notify_all();
}

} // namespace quenrow::test
