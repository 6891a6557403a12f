#pragma once

#include "platform/sharedkv/SharedKeyValueStore.h"

#include <QObject>
#include <QStringList>

namespace quenrow {

class UserDefaults;

// Mirrors the shareable settings between this computer's user defaults and the
// shared key-value store, key by key, on stored values only. The running
// preferences object sees a value from another computer at the next launch.
class CloudSync : public QObject
{
    Q_OBJECT

public:
    CloudSync(UserDefaults &defaults, SharedKeyValueStore &kvStore, QObject *parent = nullptr);

    static CloudSync &shared();

    // The 62 mirrored keys, in their fixed order.
    static const QStringList syncedKeys;

    // Once per launch: the shared values win, then both directions follow changes.
    void start();

private:
    void applyRemoteToLocal(const QStringList &keys);
    void pushLocalToRemote();
    static bool areEqual(const QVariant &a, const QVariant &b);

    UserDefaults &m_defaults;
    SharedKeyValueStore &m_kvStore;
    bool m_started = false;
};

} // namespace quenrow
