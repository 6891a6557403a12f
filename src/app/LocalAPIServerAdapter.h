#pragma once

#include "recording/RecordingServices.h"

namespace quenrow {

class LocalAPIServer;

// The recording coordinator's view of the loopback API server.
class LocalAPIServerAdapter : public RecordingApiServer
{
public:
    explicit LocalAPIServerAdapter(LocalAPIServer &server)
        : m_server(server)
    { }

    QCoro::Task<> start() override;
    std::optional<int> port() const override;

private:
    LocalAPIServer &m_server;
};

} // namespace quenrow
