#pragma once

#include <qcoro/qcorotask.h>

namespace quenrow {

// What a recording needs to be allowed before it starts: the microphone and the
// capture of what the computer plays. A sound server has no consent dialogue:
// the microphone is allowed unless the server refuses our connection for lack
// of access, and capturing the output needs no permission at all.
class CapturePermissions
{
public:
    enum class MicrophoneAuthorization { notDetermined, authorized, denied, restricted };

    virtual ~CapturePermissions() = default;

    // Asks the sound server without blocking the calling thread.
    virtual QCoro::Task<MicrophoneAuthorization> microphoneAuthorization() = 0;
    // Answers whether access was granted.
    virtual QCoro::Task<bool> requestMicrophoneAccess() = 0;
    virtual bool screenCaptureAccess() = 0;
    // Answers whether the request reports access granted.
    virtual QCoro::Task<bool> requestScreenCaptureAccess() = 0;

    // The sound server's answers.
    static CapturePermissions &system();
};

} // namespace quenrow
