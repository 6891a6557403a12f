#pragma once

#include "assistant/SteeringPreset.h"
#include "assistant/SteeringPresetCloud.h"
#include "assistant/SteeringPresetDocument.h"
#include "assistant/SteeringPresetError.h"
#include "assistant/SteeringPresetPersistence.h"

#include <QList>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace quenrow {

// The library of saved steering directions, kept in a local file and mirrored
// through the shared settings to the user's other computers. Deleting leaves a
// tombstone that wins every merge, so computers converge and a deletion is
// never undone by an older copy. Main thread only.
class SteeringPresetStore : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QList<quenrow::SteeringPreset> presets READ presets NOTIFY presetsChanged)
    Q_PROPERTY(std::optional<QString> syncStatus READ syncStatus NOTIFY syncStatusChanged)

public:
    using Record = SteeringPresetRecord;
    using Records = SteeringPresetRecords;
    using StoreError = SteeringPresetStoreError;

    static constexpr qint64 sharedMaxCloudBytes = 512 * 1024;

    // Reads the local file (an unreadable one freezes the library for this
    // process), publishes it, starts observing the mirror and runs one sync pass.
    SteeringPresetStore(std::unique_ptr<SteeringPresetPersistence> persistence,
                        std::unique_ptr<SteeringPresetCloud> cloud, qint64 maxCloudBytes,
                        QObject *parent = nullptr);

    static SteeringPresetStore &shared();

    static QByteArray encode(const Records &records)
    {
        return SteeringPresetDocument::encode(records);
    }
    static Records decode(const QByteArray &bytes) { return SteeringPresetDocument::decode(bytes); }

    const QList<SteeringPreset> &presets() const { return m_presets; }
    const std::optional<QString> &syncStatus() const { return m_syncStatus; }
    const Records &records() const { return m_records; }

    // Adds the trimmed text, or returns the visible preset of an equal text.
    // Throws SteeringPresetError; a failure changes nothing.
    SteeringPreset save(const QString &text);
    // Deletes the preset and every other record of the same text. An unknown or
    // already deleted id is no error. Throws SteeringPresetError.
    void deletePreset(const QUuid &id);
    // One sync pass: merges the shared copy in and writes the result back where
    // it differs. Never throws; problems end up in syncStatus.
    void reconcile();

Q_SIGNALS:
    void presetsChanged();
    void syncStatusChanged();

private:
    void publish();
    void persist(const Records &records);
    void setSyncStatus(const std::optional<QString> &status);
    void throwWhenFrozen() const;

    QList<SteeringPreset> m_presets;
    std::optional<QString> m_syncStatus;
    Records m_records;
    QByteArray m_encoded; // encode(m_records), kept for the comparison of each pass
    std::unique_ptr<SteeringPresetPersistence> m_persistence;
    std::unique_ptr<SteeringPresetCloud> m_cloud;
    qint64 m_maxCloudBytes;
    bool m_localReadable = true;
};

} // namespace quenrow
