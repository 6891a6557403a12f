#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quenrow {

// One request as the server read it.
struct HttpRequest
{
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<std::pair<std::string, std::string>> queryItems;
    // The path's match of the route pattern: [0] the whole path, then each group.
    std::vector<std::string> matches;

    // The first header of that name, compared as HTTP does, ignoring case. The value
    // is as sent after the colon and its leading blanks: trailing blanks stay.
    std::optional<std::string> header(std::string_view name) const
    {
        for (const auto &[key, value] : headers) {
            if (key.size() == name.size()
                && std::equal(key.begin(), key.end(), name.begin(),
                              [](char a, char b) { return asciiLower(a) == asciiLower(b); }))
                return value;
        }
        return std::nullopt;
    }
    // The first query item of that name, or empty.
    std::string queryItem(std::string_view name) const
    {
        for (const auto &[key, value] : queryItems) {
            if (key == name)
                return value;
        }
        return {};
    }

private:
    static char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }
};

struct HttpResponse
{
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    // Sent with its Content-Type when either is set.
    std::string body;
    std::string contentType;
};

// A plain HTTP/1.1 server bound to the loopback address, built for clients that may
// be hostile: a request head is at most 1,048,576 bytes in at most 256 fields (431
// past either), it must arrive whole within 10 s of the connection opening or of the
// previous answer, and at most 64 connections are kept, the longest idle dropped for a
// newcomer. Connections are read by one event loop; handlers run on a few worker
// threads and only ever see a whole head (and a whole body), so a slow client holds
// no thread. A handler that throws answers 500 with nothing more. The implementation
// lives in a module (HttpServerModule), so nothing of the HTTP stack loads with the
// app; this header is all the two share.
class HttpServer
{
public:
    using Handler = std::function<void(const HttpRequest &, HttpResponse &)>;
    // Handles a request's whole body (at most the maximum body size).
    using BodyHandler = std::function<void(const std::string &body, HttpResponse &)>;
    // Sees the head before any of the body is read: answers the request itself and
    // returns nothing, or returns what handles the body, which the server then reads.
    using PostHandler = std::function<BodyHandler(const HttpRequest &, HttpResponse &)>;
    // Runs before routing, on the event loop, so it must not wait for anything; true
    // when it answered the request itself.
    using Gate = std::function<bool(const HttpRequest &, HttpResponse &)>;

    // At most this many handlers run at once; later requests wait for one in the order
    // they came.
    static constexpr int handlerThreads = 8;

    virtual ~HttpServer() = default;

    // Larger bodies are refused with 413.
    virtual void setMaximumBodySize(size_t bytes) = 0;
    virtual void setGate(Gate gate) = 0;
    // Patterns are regular expressions matched against the whole path.
    virtual void get(const std::string &pattern, Handler handler) = 0;
    virtual void post(const std::string &pattern, PostHandler handler) = 0;
    virtual void remove(const std::string &pattern, Handler handler) = 0;

    // Binds 127.0.0.1 at a port the system picks, without SO_REUSEPORT (which would
    // let another process of the user share the port), and starts answering; the
    // port, or <= 0.
    virtual int bindLoopback() = 0;
    // Keeps the time limits until stop(), or until the listening socket fails (the
    // server then answers no one and only stop() is left); call on a thread of its
    // own, after bindLoopback().
    virtual void serve() = 0;
    // Lets the handlers still running finish (they must end on their own), answers
    // 503 to every request that is queued or arrives meanwhile, gives those answers a
    // moment to leave, then closes every connection: returns within a moment, whatever
    // the clients do. Not from serve()'s thread.
    virtual void stop() = 0;
};

} // namespace quenrow

// The module's entry point: a new server, owned by the caller.
extern "C" {
using QuenrowCreateHttpServer = quenrow::HttpServer *();
}
