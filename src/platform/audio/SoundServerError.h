#pragma once

#include <QString>

namespace quenrow {

// A failure reported by the sound server or its client library: the library's
// error number (positive) and its English text.
struct SoundServerError
{
    int code = 0;
    QString message;

    // The error as a signed status, as callers log it: 0 is success, failures
    // are the negative error number.
    int status() const { return -code; }
    QString errorDescription() const { return message; }

    // The server refused us access: the user's session denies recording.
    bool isAccessDenied() const;
    // The device or stream named does not exist (any more).
    bool isNoSuchEntity() const;
    // Someone ended our stream on purpose, as a mixer's "kill" does.
    bool isKilled() const;

    static SoundServerError fromCode(int code);
    // What the server answers for a device that does not exist.
    static SoundServerError noSuchEntity();
    // Our own limit ran out before the server answered.
    static SoundServerError timedOut();

    bool operator==(const SoundServerError &) const = default;
};

} // namespace quenrow
