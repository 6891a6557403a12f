#include "app/LocalAPIServerAdapter.h"

#include "api/LocalAPIServer.h"

namespace quenrow {

QCoro::Task<> LocalAPIServerAdapter::start()
{
    // Binding is quick and synchronous; port() tells how it went.
    m_server.start();
    co_return;
}

std::optional<int> LocalAPIServerAdapter::port() const
{
    if (const std::optional<qint64> port = m_server.port())
        return int(*port);
    return std::nullopt;
}

} // namespace quenrow
