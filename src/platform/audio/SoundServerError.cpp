/*
 * Maps the client library's error numbers to questions and texts, which keeps its headers out of
 * SoundServerError.h.
 */
#include "platform/audio/SoundServerError.h"

#include <pulse/def.h>
#include <pulse/error.h>

namespace quenrow {

bool SoundServerError::isAccessDenied() const
{
    return code == PA_ERR_ACCESS;
}

bool SoundServerError::isNoSuchEntity() const
{
    return code == PA_ERR_NOENTITY;
}

bool SoundServerError::isKilled() const
{
    return code == PA_ERR_KILLED;
}

// Takes the positive number: a negative status such as -1 comes out as PA_ERR_UNKNOWN, its own
// meaning lost.
SoundServerError SoundServerError::fromCode(int code)
{
    // The library reports its own failures without a number now and then.
    if (code <= 0)
        code = PA_ERR_UNKNOWN;
    return {code, QString::fromUtf8(pa_strerror(code))};
}

SoundServerError SoundServerError::noSuchEntity()
{
    return fromCode(PA_ERR_NOENTITY);
}

SoundServerError SoundServerError::timedOut()
{
    return fromCode(PA_ERR_TIMEOUT);
}

} // namespace quenrow
