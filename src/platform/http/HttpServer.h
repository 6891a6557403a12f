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

    // The first header of that name, compared as HTTP does, ignoring case.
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

// A plain HTTP/1.1 server bound to the loopback address. Handlers run on the
// server's own threads; a handler that throws answers 500 with nothing more.
// The implementation lives in a module (HttpServerModule), so nothing of the HTTP
// stack loads with the app; this header is all the two share.
class HttpServer
{
public:
    using Handler = std::function<void(const HttpRequest &, HttpResponse &)>;
    // Reads the body in pieces: each piece goes to the sink, which returns false to
    // stop reading. False when the body could not be read whole.
    using BodyReader = std::function<bool(const std::function<bool(const char *, size_t)> &)>;
    using StreamingHandler =
        std::function<void(const HttpRequest &, HttpResponse &, const BodyReader &)>;
    // Runs before routing; true when it answered the request itself.
    using Gate = std::function<bool(const HttpRequest &, HttpResponse &)>;

    virtual ~HttpServer() = default;

    // Larger bodies are refused with 413.
    virtual void setMaximumBodySize(size_t bytes) = 0;
    virtual void setGate(Gate gate) = 0;
    // Patterns are regular expressions matched against the whole path.
    virtual void get(const std::string &pattern, Handler handler) = 0;
    virtual void post(const std::string &pattern, StreamingHandler handler) = 0;
    virtual void remove(const std::string &pattern, Handler handler) = 0;

    // Binds 127.0.0.1 at a port the system picks, without SO_REUSEPORT (which would
    // let another process of the user share the port); the port, or <= 0.
    virtual int bindLoopback() = 0;
    // Serves until stop(); call on the thread that is to serve, after bindLoopback().
    virtual void serve() = 0;
    virtual bool isServing() const = 0;
    virtual void stop() = 0;
};

} // namespace quenrow

// The module's entry point: a new server, owned by the caller.
extern "C" {
using QuenrowCreateHttpServer = quenrow::HttpServer *();
}
