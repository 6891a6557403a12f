#pragma once

#include "base/Clock.h"

#include <QObject>
#include <QSet>
#include <QStringList>
#include <QVariantMap>

#include <memory>
#include <optional>

class QFileSystemWatcher;

namespace quenrow {

// Settings shared between the user's computers: one JSON key-value file in a
// folder the user may keep inside any synced folder (Nextcloud, Syncthing, ...).
// Values have the kinds of the user defaults (see DefaultsValue). Changes that
// another process or machine makes to the file are announced with the keys they
// touched; our own writes are not. Sync tools' conflict copies are other files
// and are never read.
class SharedKeyValueStore : public QObject
{
    Q_OBJECT

public:
    enum class ChangeReason { serverChange, initialSyncChange, quotaViolationChange };
    Q_ENUM(ChangeReason)

    static constexpr qint64 maximumBytes = 1024 * 1024;
    static constexpr int maximumKeys = 1024;
    static const QString fileName; // "shared-settings.json"
    // The user-defaults key of the folder setting; empty or absent means the data root.
    static const QString folderDefaultsKey;

    explicit SharedKeyValueStore(const QString &filePath, Clock &clock = Clock::system(),
                                 QObject *parent = nullptr);
    ~SharedKeyValueStore() override;

    // The process-wide store in the folder the user chose or, without a choice, in
    // defaultFolder. Created by the first call; later calls ignore the argument.
    static SharedKeyValueStore &standard(const QString &defaultFolder);

    QString filePath() const { return m_filePath; }

    QVariant value(const QString &key) const;
    QStringList keys() const { return m_values.keys(); }
    // Writes reach the file at the next synchronize() or, at the latest, on the
    // next turn of the event loop, merged with what others wrote there meanwhile.
    // A write that would pass the size bound is refused: nothing is stored and a
    // quota-violation change is announced.
    bool setValue(const QString &key, const QVariant &value);
    void remove(const QString &key);
    // The size in bytes the file would have with `value` set under `key`; the
    // store refuses a write that takes it past maximumBytes.
    qint64 encodedSizeWith(const QString &key, const QVariant &value) const;
    // Reads the file, announces what others changed since the last read, and
    // writes our pending changes. False when the file could not be read or written.
    bool synchronize();

Q_SIGNALS:
    void externallyChanged(ChangeReason reason, const QStringList &changedKeys);

private:
    std::optional<QVariantMap> readFile(bool *missing) const;
    bool write(const QVariantMap &values);
    void watch();
    void scheduleSync(std::chrono::milliseconds delay);

    const QString m_filePath;
    Clock &m_clock;
    QVariantMap m_values; // what we believe the file holds, plus our own writes
    QVariantMap m_lastRead; // the file's content as we last read or wrote it
    QSet<QString> m_pending; // keys set or removed here and not yet written
    bool m_everRead = false;
    QFileSystemWatcher *m_watcher = nullptr;
    std::unique_ptr<Timer> m_syncTimer;
};

} // namespace quenrow
