/*
 * Carries the library's bytes to and from one key of the key-value store and remembers whether the
 * store has reported itself over quota. Changes from elsewhere go through the event loop to
 * handle(), which decides whether they matter here and then runs a callback without data, so the
 * receiver has to call read() again. No outside change is noticed until start() has run.
 */
#include "assistant/SteeringPresetSharedCopy.h"

#include "assistant/SteeringPresetError.h"

namespace quenrow {

const QString SteeringPresetSharedCopy::key = QStringLiteral("responseAssistantSteeringPresetsV1");

SteeringPresetSharedCopy::SteeringPresetSharedCopy(SteeringPresetKeyValueStore &store,
                                                   QObject *parent)
    : QObject(parent)
    , m_store(store)
{ }

std::optional<QString> SteeringPresetSharedCopy::syncIssue() const
{
    if (!m_quotaExceeded)
        return std::nullopt;
    return description(SteeringPresetStoreError::cloudQuota);
}

std::optional<QByteArray> SteeringPresetSharedCopy::read()
{
    const QVariant value = m_store.object(key);
    if (!value.isValid())
        return std::nullopt;
    if (value.typeId() != QMetaType::QByteArray)
        throw SteeringPresetError(SteeringPresetStoreError::invalidData);
    return value.toByteArray();
}

void SteeringPresetSharedCopy::write(const QByteArray &bytes)
{
    const QVariant value(bytes);
    // The size covers the whole store, other keys included, and exactly 1,048,576 bytes is already
    // too much.
    if (m_store.encodedSizeWith(key, value) >= quotaBytes)
        throw SteeringPresetError(SteeringPresetStoreError::cloudQuota);
    // The store announces a refusal as a quota change from inside set(): that is
    // this write's own result, not news from elsewhere.
    m_writing = true;
    const bool stored = m_store.set(value, key);
    m_writing = false;
    if (!stored)
        throw SteeringPresetError(SteeringPresetStoreError::cloudQuota);
    m_quotaExceeded = false;
}

void SteeringPresetSharedCopy::start(std::function<void()> onChange)
{
    m_onChange = std::move(onChange);
    // A second call replaces the callback but must not connect again, or one change would be
    // handled twice.
    if (!m_started) {
        m_started = true;
        connect(&m_store, &SteeringPresetKeyValueStore::externallyChanged, this,
                [this](const SteeringPresetKeyValueStore::Change &change) {
                    if (m_writing)
                        return;
                    // After whatever runs now, a sync pass above all: never inside it.
                    QMetaObject::invokeMethod(
                        this, [this, change] { handle(change); }, Qt::QueuedConnection);
                });
    }
    m_store.synchronize();
}

void SteeringPresetSharedCopy::handle(const SteeringPresetKeyValueStore::Change &change)
{
    const auto notify = [this] {
        if (m_onChange)
            m_onChange();
    };
    // The flag is set before the callback runs, because the callback may ask syncIssue() at once.
    if (change.reason == 2) {
        m_quotaExceeded = true;
        notify();
        return;
    }
    m_quotaExceeded = false;
    // Without a key list the change may concern this key, so it counts; reasons 1 and 3 count even
    // when the list leaves the key out.
    if (!change.changedKeys || change.changedKeys->contains(key) || change.reason == 1
        || change.reason == 3)
        notify();
}

} // namespace quenrow
