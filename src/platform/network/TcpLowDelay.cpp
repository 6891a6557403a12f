/*
 * Turns off Nagle's algorithm (TCP_NODELAY) on TCP connections this process already holds to an
 * endpoint, without needing their socket objects. It walks /proc/self/fd, asks the kernel for each
 * descriptor's peer, and compares that with the URL's port and host. A connection opened after the
 * call is not reached, so the call belongs after connecting.
 */
#include "platform/network/TcpLowDelay.h"

#include <QHostAddress>

#include <arpa/inet.h>
#include <cstdlib>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <sys/socket.h>

namespace quenrow {

namespace {

struct Peer
{
    QHostAddress address;
    quint16 port = 0;
};

std::optional<Peer> tcpPeerOf(int fd)
{
    int type = 0;
    int protocol = 0;
    socklen_t length = sizeof type;
    // Fails for descriptors that are not sockets, such as files and pipes, which drops them here.
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM)
        return std::nullopt;
    // The previous call wrote the size it returned into length.
    length = sizeof protocol;
    // Unix-domain stream sockets pass the type test too, but their protocol is not TCP.
    if (getsockopt(fd, SOL_SOCKET, SO_PROTOCOL, &protocol, &length) != 0 || protocol != IPPROTO_TCP)
        return std::nullopt;
    sockaddr_storage storage {};
    length = sizeof storage;
    // Fails on listening or unconnected sockets.
    if (getpeername(fd, reinterpret_cast<sockaddr *>(&storage), &length) != 0)
        return std::nullopt;
    if (storage.ss_family == AF_INET) {
        const auto *in = reinterpret_cast<const sockaddr_in *>(&storage);
        return Peer {QHostAddress(ntohl(in->sin_addr.s_addr)), ntohs(in->sin_port)};
    }
    if (storage.ss_family == AF_INET6) {
        const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(&storage);
        return Peer {QHostAddress(in6->sin6_addr.s6_addr), ntohs(in6->sin6_port)};
    }
    return std::nullopt;
}

bool hostMatches(const QString &host, const QHostAddress &peer)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return peer.isLoopback();
    const QHostAddress literal(host);
    if (literal.isNull())
        return true; // a name: the port alone decides
    // Tolerant, so an IPv4-mapped IPv6 peer of a dual-stack socket equals the plain IPv4 literal.
    return literal.isEqual(peer, QHostAddress::TolerantConversion);
}

} // namespace

int enableTcpLowDelay(const QUrl &endpoint)
{
    const int port = endpoint.port(endpoint.scheme() == QLatin1String("https") ? 443 : 80);
    const QString host = endpoint.host();
    DIR *fds = opendir("/proc/self/fd");
    if (!fds)
        return 0;
    int changed = 0;
    const int listing = dirfd(fds);
    while (const dirent *entry = readdir(fds)) {
        char *end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        // Skips "." and "..", where no digits are parsed, and the descriptor opendir itself holds.
        if (end == entry->d_name || *end != '\0' || fd == listing)
            continue;
        const auto peer = tcpPeerOf(int(fd));
        if (!peer || peer->port != port || !hostMatches(host, peer->address))
            continue;
        const int on = 1;
        if (setsockopt(int(fd), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0)
            ++changed;
    }
    closedir(fds);
    return changed;
}

} // namespace quenrow
