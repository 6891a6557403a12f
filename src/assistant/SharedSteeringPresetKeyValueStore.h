/*
 * Adapts a SharedKeyValueStore to the SteeringPresetKeyValueStore interface by forwarding the
 * calls and re-emitting outside changes in the interface's own form.
 */
#pragma once

#include "assistant/SteeringPresetKeyValueStore.h"

namespace quenrow {

class SharedKeyValueStore;

// The shared settings file as the preset mirror's key-value store.
class SharedSteeringPresetKeyValueStore : public SteeringPresetKeyValueStore
{
    Q_OBJECT

public:
    explicit SharedSteeringPresetKeyValueStore(SharedKeyValueStore &store,
                                               QObject *parent = nullptr);

    QVariantMap dictionaryRepresentation() const override;
    QVariant object(const QString &key) const override;
    bool set(const QVariant &value, const QString &key) override;
    bool synchronize() override;
    qint64 encodedSizeWith(const QString &key, const QVariant &value) const override;

private:
    // Borrowed, not owned: the store must stay alive for as long as this object is used.
    SharedKeyValueStore &m_store;
};

} // namespace quenrow
