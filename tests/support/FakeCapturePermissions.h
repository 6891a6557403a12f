/*
 * Answers permission queries and requests from plain fields, with no system prompt; the coroutines
 * never suspend, so their results are ready at once.
 */
#pragma once

#include "platform/audio/CapturePermissions.h"

namespace quenrow::test {

// Permissions as a test sets them, counting every request a start makes.
class FakeCapturePermissions : public CapturePermissions
{
public:
    MicrophoneAuthorization microphoneStatus = MicrophoneAuthorization::authorized;
    bool grantsMicrophoneRequest = true;
    bool screenCaptureGranted = true;
    bool grantsScreenCaptureRequest = true;
    int microphoneRequests = 0;
    int screenCaptureRequests = 0;

    QCoro::Task<MicrophoneAuthorization> microphoneAuthorization() override
    {
        co_return microphoneStatus;
    }
    QCoro::Task<bool> requestMicrophoneAccess() override
    {
        // Counted whatever the answer. The request leaves microphoneStatus as it was, so a test
        // that wants later status reads to follow a grant sets that field itself.
        ++microphoneRequests;
        co_return grantsMicrophoneRequest;
    }
    bool screenCaptureAccess() override { return screenCaptureGranted; }
    QCoro::Task<bool> requestScreenCaptureAccess() override
    {
        ++screenCaptureRequests;
        co_return grantsScreenCaptureRequest;
    }
};

} // namespace quenrow::test
