#pragma once

#include <QString>

namespace quenrow {

// How a model download or load ended when it did not succeed.
struct SpeechEngineError
{
    enum class Kind {
        cancelled, // only when our own cancel token asked for it
        networkUnavailable, // DNS failed, the connection was lost, no network
        underlying, // everything else, with its own description
    };

    Kind kind = Kind::underlying;
    QString description;
};

} // namespace quenrow
