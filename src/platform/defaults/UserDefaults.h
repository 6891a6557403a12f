#pragma once

#include <QDateTime>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

namespace quenrow {

// The user defaults: the app's settings and one-time flags in one JSON file,
// $XDG_CONFIG_HOME/org.quenrow.Quenrow/defaults.json. Unlike QSettings it keeps
// every value's kind exactly (see DefaultsValue), and every assignment rewrites
// the file atomically at once, so nothing waits for a flush.
//
// A file that cannot be read or parsed is never overwritten: it is moved aside
// as "defaults.json.corrupt-<UTC time>" and logged, and the store starts empty.
// Entries of unknown form in an otherwise good file are dropped after a copy of
// the file has been kept aside the same way.
//
// Thread-safe; the change signal is emitted on the writing thread.
class UserDefaults : public QObject
{
    Q_OBJECT

public:
    explicit UserDefaults(const QString &filePath, QObject *parent = nullptr);

    // The process-wide store over standardFilePath(), created on first use and
    // never destroyed. Its path is fixed at that first use.
    static UserDefaults &standard();
    static QString standardFilePath();

    QString filePath() const { return m_filePath; }

    // The stored value as it is (see DefaultsValue for its kinds); invalid when
    // the key is absent.
    QVariant value(const QString &key) const;
    bool contains(const QString &key) const;
    QStringList keys() const;
    QVariantMap dictionaryRepresentation() const;

    // Stores the canonical form of `value` and writes the file; an invalid
    // QVariant removes the key. A value of any other kind is refused with a
    // warning: nothing is stored, nothing emitted, and the result is false.
    bool setValue(const QString &key, const QVariant &value);
    void remove(const QString &key);

    // Lenient readings. Booleans: a Boolean as it is, a number when not zero, a
    // text when it is "true", "yes", "y", "t" (any case, spaces around ignored) or
    // a non-zero integer; anything else, and a missing key, reads false.
    bool boolValue(const QString &key) const;
    // A text as it is, a number as its shortest text, a Boolean as "1" or "0";
    // none for other kinds and a missing key.
    std::optional<QString> stringValue(const QString &key) const;
    std::optional<QVariantList> arrayValue(const QString &key) const;
    std::optional<QVariantMap> dictionaryValue(const QString &key) const;
    std::optional<QDateTime> dateValue(const QString &key) const;

    static bool booleanReading(const QVariant &value);
    static std::optional<QString> stringReading(const QVariant &value);

Q_SIGNALS:
    // Once for every setValue() and remove(), also when nothing changed, after the
    // file was written.
    void changed(const QString &key);

private:
    void load();
    QString keepAside(bool move);
    void persistLocked();

    const QString m_filePath;
    mutable QMutex m_mutex;
    QVariantMap m_values;
    // Set when an unreadable file could not be moved aside: writing would destroy it.
    bool m_persistenceBlocked = false;
};

} // namespace quenrow
