#pragma once

#include "base/Result.h"
#include "platform/http/HttpServer.h"

#include <QString>

#include <memory>

namespace quenrow {

// Makes HTTP servers from the module that holds the implementation, loading it
// on the first call.
class HttpServerModule
{
public:
    // An error when the module cannot be loaded.
    static Result<std::unique_ptr<HttpServer>, QString> create();
};

} // namespace quenrow
