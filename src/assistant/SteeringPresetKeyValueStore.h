#pragma once

#include <QObject>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <optional>

namespace quenrow {

// The key-value store under the shared preset mirror. Main thread only.
class SteeringPresetKeyValueStore : public QObject
{
    Q_OBJECT

public:
    // Why the store changed from elsewhere: 0 another computer wrote, 1 the first
    // read after start, 2 the store is over its quota, 3 the account changed.
    struct Change
    {
        std::optional<int> reason;
        std::optional<QStringList> changedKeys;
    };

    using QObject::QObject;

    virtual QVariantMap dictionaryRepresentation() const = 0;
    virtual QVariant object(const QString &key) const = 0;
    // False when the store refuses the value.
    virtual bool set(const QVariant &value, const QString &key) = 0;
    virtual bool synchronize() = 0;
    // The bytes the whole store would take with `value` under `key`.
    virtual qint64 encodedSizeWith(const QString &key, const QVariant &value) const = 0;

Q_SIGNALS:
    void externallyChanged(const quenrow::SteeringPresetKeyValueStore::Change &change);
};

} // namespace quenrow
