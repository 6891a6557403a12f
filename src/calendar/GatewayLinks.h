#pragma once

#include <QUrl>

namespace quenrow {

// Mail gateways and calendar services rewrite links so that a click goes
// through their own server first (Outlook safe links, URL Defense, Barracuda
// link protection, Google's redirect). The meeting link is carried inside;
// unwrap() returns it, or the link unchanged when it is not such a wrapper or
// the inner link cannot be recovered.
class GatewayLinks
{
public:
    static QUrl unwrap(const QUrl &link);

    GatewayLinks() = delete;
};

} // namespace quenrow
