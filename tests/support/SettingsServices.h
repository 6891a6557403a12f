#pragma once

#include "FakeSecretStore.h"
#include "FakeSoundBackend.h"
#include "alerts/AudioEngine.h"
#include "api/ConsumerStore.h"
#include "api/LocalAPIServer.h"
#include "base/ManualClock.h"
#include "calendar/EventStore.h"
#include "meetings/MeetingStore.h"
#include "preferences/UserPreferences.h"

namespace quenrow::test {

// The services the settings window is built with: the real ones over a fake
// keyring and sound backend, on virtual time. The process's shared preferences
// back them, so an IsolatedHome must stand before the first is made.
struct SettingsServices
{
    ManualClock clock;
    FakeSoundBackend sounds {clock};
    AudioEngine audio {sounds, UserPreferences::shared(), clock};
    EventStore eventStore {clock};
    FakeSecretStore secrets;
    ConsumerStore consumers {secrets, clock};
    MeetingStore meetings {[](const QUuid &) {}};
    LocalAPIServer apiServer {meetings, consumers, clock};

    SettingsServices() { consumers.load(); }
};

} // namespace quenrow::test
