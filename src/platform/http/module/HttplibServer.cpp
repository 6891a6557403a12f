// The HTTP server module: HttpServer over cpp-httplib. Built as its own shared
// library so that httplib and the TLS libraries it links load only when a server
// starts. It sees nothing of the app but HttpServer.h.

#include "platform/http/HttpServer.h"
#include "platform/modules/ModuleBuildId.h"

#include <httplib.h>
#include <sys/socket.h>

namespace quenrow {
namespace {

// Copies everything out of the library's request, so the result does not depend on its lifetime.
// Repeated headers and query items are kept as separate pairs.
HttpRequest toRequest(const httplib::Request &request)
{
    HttpRequest result;
    result.headers.assign(request.headers.begin(), request.headers.end());
    result.queryItems.assign(request.params.begin(), request.params.end());
    // A group that took no part in the match gives an empty string, so later groups keep their
    // index. At the gate no route has been matched yet, and the list is empty.
    for (const auto &match : request.matches)
        result.matches.push_back(match.str());
    return result;
}

// Moves the body: a meeting list can run to megabytes.
void apply(HttpResponse &answer, httplib::Response &response)
{
    response.status = answer.status;
    for (const auto &[name, value] : answer.headers)
        response.set_header(name, value);
    if (!answer.body.empty() || !answer.contentType.empty()) {
        // Called with no data, only to set the Content-Type; the body is then moved in directly,
        // where set_content would copy it from the pointer.
        response.set_content("", 0, answer.contentType);
        response.body = std::move(answer.body);
    }
}

class HttplibServer final : public HttpServer
{
public:
    HttplibServer()
    {
        // Address reuse only: the library's default adds SO_REUSEPORT.
        m_server.set_socket_options([](socket_t socket) {
            int yes = 1;
            ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
        });
        // The default names the exception in a header; answer 500 and nothing more.
        m_server.set_exception_handler(
            [](const httplib::Request &, httplib::Response &response, std::exception_ptr) {
                // Starts from a blank response, so headers set before the exception do not go out
                // with the 500.
                response = httplib::Response();
                response.status = 500;
            });
    }

    void setMaximumBodySize(size_t bytes) override { m_server.set_payload_max_length(bytes); }

    void setGate(Gate gate) override
    {
        m_server.set_pre_routing_handler(
            [gate = std::move(gate)](const httplib::Request &request, httplib::Response &response) {
                HttpResponse answer;
                // When the gate declines, its answer is thrown away, including anything it had
                // already filled in, and routing goes on.
                if (!gate(toRequest(request), answer))
                    return httplib::Server::HandlerResponse::Unhandled;
                apply(answer, response);
                return httplib::Server::HandlerResponse::Handled;
            });
    }

    void get(const std::string &pattern, Handler handler) override
    {
        m_server.Get(pattern, wrap(std::move(handler)));
    }

    void remove(const std::string &pattern, Handler handler) override
    {
        m_server.Delete(pattern, wrap(std::move(handler)));
    }

    void post(const std::string &pattern, StreamingHandler handler) override
    {
        m_server.Post(pattern,
                      [handler = std::move(handler)](const httplib::Request &request,
                                                     httplib::Response &response,
                                                     const httplib::ContentReader &reader) {
                          HttpResponse answer;
                          // Holds the library's reader by reference, so it is valid only during
                          // this call; a handler must not keep it for later.
                          const BodyReader read =
                              [&reader](const std::function<bool(const char *, size_t)> &sink) {
                                  return reader([&sink](const char *data, size_t length) {
                                      return sink(data, length);
                                  });
                              };
                          handler(toRequest(request), answer, read);
                          // Comes after the handler has returned, so one that throws leaves
                          // nothing of its answer behind.
                          apply(answer, response);
                      });
    }

    int bindLoopback() override { return m_server.bind_to_any_port("127.0.0.1"); }
    void serve() override { m_server.listen_after_bind(); }
    bool isServing() const override { return m_server.is_running(); }
    void stop() override { m_server.stop(); }

private:
    // Adapts a handler to the library's signature. The library runs requests on pool threads, so
    // the one stored handler may be running for several at once; the request copy and the answer
    // are local to each call, but state the handler captured is shared.
    static httplib::Server::Handler wrap(Handler handler)
    {
        return [handler = std::move(handler)](const httplib::Request &request,
                                              httplib::Response &response) {
            HttpResponse answer;
            handler(toRequest(request), answer);
            apply(answer, response);
        };
    }

    httplib::Server m_server;
};

} // namespace
} // namespace quenrow

// C linkage keeps the name unmangled, so that it can be looked up as a plain string, and the
// visibility attribute exports it even if the module is built with hidden symbols. The caller owns
// the raw pointer; deleting it through HttpServer works because that destructor is virtual.
extern "C" __attribute__((visibility("default"))) quenrow::HttpServer *quenrowCreateHttpServer()
{
    return new quenrow::HttplibServer();
}
