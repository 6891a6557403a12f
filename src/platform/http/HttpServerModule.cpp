/*
 * Finds the module's factory function by its name, calls it and passes ownership of the new server
 * to the caller.
 */
#include "platform/http/HttpServerModule.h"

#include "platform/modules/LoadableModule.h"

namespace quenrow {

Result<std::unique_ptr<HttpServer>, QString> HttpServerModule::create()
{
    const auto entry = LoadableModule::symbol("quenrow_httpd", "quenrowCreateHttpServer");
    if (!entry)
        return Failure {entry.error()};
    return std::unique_ptr<HttpServer>(reinterpret_cast<QuenrowCreateHttpServer *>(*entry)());
}

} // namespace quenrow
