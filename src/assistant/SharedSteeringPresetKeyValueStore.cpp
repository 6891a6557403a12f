/*
 * Lets code written against SteeringPresetKeyValueStore work on a SharedKeyValueStore. Reads,
 * writes and size queries go straight to the wrapped store, and nothing is cached here. In the
 * other direction, the store's externallyChanged signal is translated into this class's own, with
 * the reason turned into a number.
 */
#include "assistant/SharedSteeringPresetKeyValueStore.h"

#include "platform/sharedkv/SharedKeyValueStore.h"

namespace quenrow {

SharedSteeringPresetKeyValueStore::SharedSteeringPresetKeyValueStore(SharedKeyValueStore &store,
                                                                     QObject *parent)
    : SteeringPresetKeyValueStore(parent)
    , m_store(store)
{
    connect(&m_store, &SharedKeyValueStore::externallyChanged, this,
            [this](SharedKeyValueStore::ChangeReason reason, const QStringList &keys) {
                // Receivers get the reason as a plain number, so these values are a contract with
                // them: an initialSyncChange arrives as code 1, with its keys passed on unchanged.
                int code = 0;
                switch (reason) {
                case SharedKeyValueStore::ChangeReason::serverChange:
                    code = 0;
                    break;
                case SharedKeyValueStore::ChangeReason::initialSyncChange:
                    code = 1;
                    break;
                case SharedKeyValueStore::ChangeReason::quotaViolationChange:
                    code = 2;
                    break;
                }
                Q_EMIT externallyChanged(Change {code, keys});
            });
}

QVariantMap SharedSteeringPresetKeyValueStore::dictionaryRepresentation() const
{
    QVariantMap values;
    for (const QString &key : m_store.keys())
        values.insert(key, m_store.value(key));
    return values;
}

QVariant SharedSteeringPresetKeyValueStore::object(const QString &key) const
{
    return m_store.value(key);
}

bool SharedSteeringPresetKeyValueStore::set(const QVariant &value, const QString &key)
{
    // An invalid QVariant means removal, which is reported as success; only setValue() can make
    // this method return false.
    if (!value.isValid()) {
        m_store.remove(key);
        return true;
    }
    return m_store.setValue(key, value);
}

bool SharedSteeringPresetKeyValueStore::synchronize()
{
    return m_store.synchronize();
}

qint64 SharedSteeringPresetKeyValueStore::encodedSizeWith(const QString &key,
                                                          const QVariant &value) const
{
    return m_store.encodedSizeWith(key, value);
}

} // namespace quenrow
