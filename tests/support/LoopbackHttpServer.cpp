/*
 * Runs an httplib server on its own thread. start() binds first and then listens, so the port is
 * known before the thread exists. stop() wakes the trickling handlers through a shared flag and
 * condition before it joins the thread.
 */
#include "LoopbackHttpServer.h"

#include <chrono>

namespace quenrow::test {

LoopbackHttpServer::LoopbackHttpServer(const QString &host)
    : m_host(host)
{ }

LoopbackHttpServer::~LoopbackHttpServer()
{
    stop();
}

bool LoopbackHttpServer::start(int port)
{
    // Without a positive port the system picks a free one, and m_port keeps the number that url()
    // needs. A failed bind leaves no thread behind.
    if (port > 0)
        m_port = m_server.bind_to_port(m_host.toStdString(), port) ? port : -1;
    else
        m_port = m_server.bind_to_any_port(m_host.toStdString());
    if (m_port <= 0)
        return false;
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
    // stop() only ends a server that already runs its accept loop: wait for it,
    // or a quick stop would leave the thread accepting forever.
    while (!m_server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

void LoopbackHttpServer::stop()
{
    {
        // Set under the mutex, so a handler between its check and its wait cannot miss the
        // wake-up.
        const std::lock_guard lock(m_stopMutex);
        m_stopping = true;
    }
    // Trickling handlers wait on it; the server joins its handlers when it stops.
    m_stopCondition.notify_all();
    // Not joinable when start() failed or stop() already ran, so the destructor may follow an
    // explicit stop().
    if (m_thread.joinable()) {
        m_server.stop();
        m_thread.join();
    }
}

void LoopbackHttpServer::serveTrickle(const std::string &pattern, const std::string &contentType,
                                      std::shared_ptr<std::atomic_int> requests)
{
    m_server.Get(
        pattern,
        [this, contentType, requests](const httplib::Request &, httplib::Response &response) {
            if (requests)
                ++*requests;
            response.set_chunked_content_provider(
                contentType, [this](size_t, httplib::DataSink &sink) {
                    std::unique_lock lock(m_stopMutex);
                    while (!m_stopping && sink.is_writable()) {
                        // The lock is released during the write, so a slow client does not block
                        // stop().
                        lock.unlock();
                        const bool written = sink.write("B", 1);
                        lock.lock();
                        if (!written)
                            return false;
                        // Sleeps up to 20 seconds between bytes, but ends as soon as m_stopping is
                        // set.
                        m_stopCondition.wait_for(lock, std::chrono::seconds(20),
                                                 [this] { return m_stopping; });
                    }
                    return false;
                });
        });
}

QString LoopbackHttpServer::url(const QString &path) const
{
    return QStringLiteral("http://%1:%2%3").arg(m_host).arg(m_port).arg(path);
}

} // namespace quenrow::test
