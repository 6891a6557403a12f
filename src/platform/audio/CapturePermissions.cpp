/*
 * Answers whether a recording may start by trying to connect to the sound server. The microphone
 * probe runs as a job on the object's own queue and is awaited, while the screen capture answers
 * are a fixed yes.
 */
#include "platform/audio/CapturePermissions.h"

#include "base/SerialQueue.h"
#include "platform/audio/PulseConnection.h"

namespace quenrow {

namespace {

class SoundServerPermissions final : public CapturePermissions
{
public:
    QCoro::Task<MicrophoneAuthorization> microphoneAuthorization() override
    {
        // Any other failure (no server, a time-out) is the microphone attempt's to report.
        auto probe = m_queue.run([] {
            auto connection = PulseConnection::open(PulseConnection::queryTimeout);
            if (connection.ok()) {
                // A connection has to be closed before it is dropped, because its destructor only
                // logs a warning.
                connection.value()->close();
                return MicrophoneAuthorization::authorized;
            }
            return connection.error().isAccessDenied() ? MicrophoneAuthorization::denied
                                                       : MicrophoneAuthorization::authorized;
        });
        co_return co_await std::move(probe);
    }

    QCoro::Task<bool> requestMicrophoneAccess() override
    {
        // There is nobody to prompt, so a request is simply a new probe, and its answer follows
        // the server's current state.
        const MicrophoneAuthorization status = co_await microphoneAuthorization();
        co_return status == MicrophoneAuthorization::authorized;
    }

    bool screenCaptureAccess() override { return true; }

    QCoro::Task<bool> requestScreenCaptureAccess() override { co_return true; }

private:
    SerialQueue m_queue {SerialQueue::labelFor(QStringLiteral(".capture-permissions"))};
};

} // namespace

CapturePermissions &CapturePermissions::system()
{
    // Never destroyed: its queue may still be finishing a probe at exit.
    static auto *permissions = new SoundServerPermissions;
    return *permissions;
}

} // namespace quenrow
