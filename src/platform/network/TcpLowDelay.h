#pragma once

#include <QUrl>

namespace quenrow {

// Turns Nagle's algorithm off (TCP_NODELAY) on this process's open TCP connections to
// `endpoint`'s port, and only to its address when the host is an address literal or
// "localhost". Returns how many connections it changed.
//
// Qt's HTTP client writes a request body in pieces of 16 KiB and never sets the option,
// so the last piece of a larger body waits for the server to acknowledge the first,
// which a peer in delayed-acknowledgement mode holds back for 40 ms or more. Calling
// this before each request reaches the keep-alive connection it will go out on; a new
// connection is not affected, since a fresh peer acknowledges at once.
int enableTcpLowDelay(const QUrl &endpoint);

} // namespace quenrow
