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

bool LoopbackHttpServer::start()
{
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
    if (m_thread.joinable()) {
        m_server.stop();
        m_thread.join();
    }
}

QString LoopbackHttpServer::url(const QString &path) const
{
    return QStringLiteral("http://%1:%2%3").arg(m_host).arg(m_port).arg(path);
}

} // namespace quenrow::test
