#pragma once

#include "assistant/SteeringPresetCloud.h"
#include "assistant/SteeringPresetKeyValueStore.h"

#include <QObject>

namespace quenrow {

// The shared copy of the preset library: one bytes value under
// "responseAssistantSteeringPresetsV1" in the key-value store that is mirrored
// to the user's other computers. Main thread only.
class SteeringPresetSharedCopy : public QObject, public SteeringPresetCloud
{
    Q_OBJECT

public:
    static const QString key;
    // The store is refused a value that would make it this large or larger.
    static constexpr qint64 quotaBytes = 1024 * 1024;

    explicit SteeringPresetSharedCopy(SteeringPresetKeyValueStore &store,
                                      QObject *parent = nullptr);

    std::optional<QString> syncIssue() const override;
    // Throws invalidData when the value is not bytes.
    std::optional<QByteArray> read() override;
    // Throws cloudQuota when the store would reach its quota or refuses the value.
    void write(const QByteArray &bytes) override;
    // Observes the store's changes and synchronises it once.
    void start(std::function<void()> onChange) override;

private:
    void handle(const SteeringPresetKeyValueStore::Change &change);

    SteeringPresetKeyValueStore &m_store;
    std::function<void()> m_onChange;
    bool m_started = false;
    bool m_quotaExceeded = false;
    bool m_writing = false;
};

} // namespace quenrow
