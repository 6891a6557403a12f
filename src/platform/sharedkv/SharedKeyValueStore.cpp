/*
 * Keeps a key-value map in memory and merges it with a JSON file that others may rewrite at any
 * time. setValue() and remove() change m_values at once and note the key in m_pending; a timer
 * then calls synchronize(), which reads the file, takes in foreign changes, writes the pending
 * keys over them and announces the foreign ones. The file watcher leads to the same synchronize()
 * through scheduleSync(). m_lastRead is the base for telling foreign changes apart, so it has to
 * follow each successful read and write.
 */
#include "platform/sharedkv/SharedKeyValueStore.h"

#include "base/AtomicFile.h"
#include "base/JsonWriter.h"
#include "base/Logging.h"
#include "platform/defaults/DefaultsValue.h"
#include "platform/defaults/UserDefaults.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QJsonDocument>
#include <QJsonObject>

namespace quenrow {

QUENROW_LOGGING_CATEGORY(lcSharedStore, "SharedKeyValueStore")

using namespace std::chrono_literals;

const QString SharedKeyValueStore::fileName = QStringLiteral("shared-settings.json");
const QString SharedKeyValueStore::folderDefaultsKey = QStringLiteral("sharedSettingsFolder");

namespace {

// Sync tools write in bursts (a temporary file, then a rename): read once
// things have settled.
constexpr auto reloadDelay = 250ms;

QByteArray serialise(const QVariantMap &values)
{
    QJsonObject object;
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        object.insert(it.key(), DefaultsValue::toJson(it.value()));
    return JsonWriter::pretty(object) + '\n';
}

// Lists added, altered and removed keys in sorted order: going from {a:1, b:2} to {b:3, c:4} gives
// a, b, c.
QStringList changedKeys(const QVariantMap &before, const QVariantMap &after)
{
    QStringList keys;
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        if (!before.contains(it.key()) || before.value(it.key()) != it.value())
            keys << it.key();
    }
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        if (!after.contains(it.key()))
            keys << it.key();
    }
    keys.sort();
    return keys;
}

} // namespace

SharedKeyValueStore::SharedKeyValueStore(const QString &filePath, Clock &clock, QObject *parent)
    : QObject(parent)
    , m_filePath(filePath)
    , m_clock(clock)
{
    // A missing or unreadable file leaves the store empty with m_everRead false, so the first
    // content a later synchronize() finds counts as the initial sync, unless write() has come
    // first.
    bool missing = false;
    if (auto content = readFile(&missing)) {
        m_values = *content;
        m_lastRead = *content;
        m_everRead = !missing;
    }
    m_syncTimer = m_clock.createTimer();
    m_syncTimer->setCallback([this] { synchronize(); });
    watch();
}

SharedKeyValueStore::~SharedKeyValueStore()
{
    if (!m_pending.isEmpty())
        synchronize();
}

SharedKeyValueStore &SharedKeyValueStore::standard(const QString &defaultFolder)
{
    static SharedKeyValueStore *const instance = [&defaultFolder] {
        QString folder =
            UserDefaults::standard().stringValue(folderDefaultsKey).value_or(QString());
        if (folder.isEmpty() || !QDir::isAbsolutePath(folder))
            folder = defaultFolder;
        return new SharedKeyValueStore(folder + u'/' + fileName);
    }();
    return *instance;
}

// Tells three outcomes apart: an absent file gives an empty map and sets `missing`, a file that
// cannot be opened or parsed gives nullopt, and otherwise the map holds the entries DefaultsValue
// can convert. If a half-written file gave an empty map, synchronize() would take all its keys as
// removed.
std::optional<QVariantMap> SharedKeyValueStore::readFile(bool *missing) const
{
    QFile file(m_filePath);
    *missing = !file.exists();
    if (*missing)
        return QVariantMap();
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcSharedStore).noquote()
            << "Cannot read" << m_filePath << "(" + file.errorString() + ")";
        return std::nullopt;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        // Often a sync tool caught mid-write; the next change brings it back.
        qCWarning(lcSharedStore).noquote() << "Ignoring unreadable shared settings" << m_filePath;
        return std::nullopt;
    }
    QVariantMap values;
    const QJsonObject object = document.object();
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        if (auto value = DefaultsValue::fromJson(it.value()))
            values.insert(it.key(), *value);
    }
    return values;
}

QVariant SharedKeyValueStore::value(const QString &key) const
{
    return m_values.value(key);
}

bool SharedKeyValueStore::setValue(const QString &key, const QVariant &value)
{
    const auto canonical = DefaultsValue::canonical(value);
    if (!canonical) {
        qCWarning(lcSharedStore) << "Refusing a value of unsupported type for" << key;
        return false;
    }
    // Checked on a copy, so a refused value leaves m_values as it was. With 1024 keys stored, a
    // new key is refused, while replacing an existing one still passes the count.
    QVariantMap next = m_values;
    next.insert(key, *canonical);
    if (next.size() > maximumKeys || serialise(next).size() > maximumBytes) {
        qCWarning(lcSharedStore) << "Shared settings are full; not storing" << key;
        Q_EMIT externallyChanged(ChangeReason::quotaViolationChange, {key});
        return false;
    }
    m_values = std::move(next);
    m_pending.insert(key);
    scheduleSync(0ms);
    return true;
}

qint64 SharedKeyValueStore::encodedSizeWith(const QString &key, const QVariant &value) const
{
    const auto canonical = DefaultsValue::canonical(value);
    if (!canonical)
        return -1;
    QVariantMap next = m_values;
    next.insert(key, *canonical);
    return serialise(next).size();
}

void SharedKeyValueStore::remove(const QString &key)
{
    if (!m_values.remove(key))
        return;
    // A pending key that is absent from m_values stands for a removal; synchronize() relies on
    // that to delete it from the file.
    m_pending.insert(key);
    scheduleSync(0ms);
}

bool SharedKeyValueStore::synchronize()
{
    m_syncTimer->stop();
    bool missing = false;
    const auto content = readFile(&missing);
    watch();
    // Nothing is written over content that could not be read, and the pending keys stay for a
    // later call. watch() has already run, so the next change to the file can still be noticed.
    if (!content)
        return false;

    // What others changed since we last looked; our own pending keys win.
    QStringList external = changedKeys(m_lastRead, *content);
    // With m_lastRead {a:1}, a file of {a:2, b:5} and our own pending a=3, the changed keys are a
    // and b, and a is dropped here. After the write m_values and the file both hold {a:3, b:5},
    // and only b is announced.
    external.removeIf([this](const QString &key) { return m_pending.contains(key); });
    const bool initial = !m_everRead && !missing;
    m_lastRead = *content;
    m_everRead = m_everRead || !missing;
    for (const QString &key : std::as_const(external)) {
        if (content->contains(key))
            m_values.insert(key, content->value(key));
        else
            m_values.remove(key);
    }

    bool written = true;
    if (!m_pending.isEmpty()) {
        QVariantMap merged = *content;
        for (const QString &key : std::as_const(m_pending)) {
            if (m_values.contains(key))
                merged.insert(key, m_values.value(key));
            else
                merged.remove(key);
        }
        written = write(merged);
        // After a failed write the keys stay pending, so the next synchronize() tries them again.
        if (written)
            m_pending.clear();
    }
    // Emitted last, so a handler that calls value() or setValue() meets the updated state.
    if (!external.isEmpty())
        Q_EMIT externallyChanged(
            initial ? ChangeReason::initialSyncChange : ChangeReason::serverChange, external);
    return written;
}

bool SharedKeyValueStore::write(const QVariantMap &values)
{
    QDir().mkpath(QFileInfo(m_filePath).absolutePath());
    const auto result = AtomicFile::write(m_filePath, serialise(values));
    if (!result.ok()) {
        qCWarning(lcSharedStore).noquote()
            << "Cannot write" << m_filePath << "(" + result.error().description() + ")";
        return false;
    }
    // Recording our own content lets the reload that the watcher triggers find no difference, so
    // our writes are not announced.
    m_lastRead = values;
    m_everRead = true;
    watch();
    return true;
}

void SharedKeyValueStore::watch()
{
    if (!m_watcher) {
        m_watcher = new QFileSystemWatcher(this);
        const auto changed = [this] { scheduleSync(reloadDelay); };
        connect(m_watcher, &QFileSystemWatcher::fileChanged, this, changed);
        connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, changed);
    }
    // An atomic replace drops the watch on the old file: watch the new one again.
    const QString folder = QFileInfo(m_filePath).absolutePath();
    // The folder is watched too, so that a file not there yet, or put back by a rename, is
    // noticed.
    if (QFileInfo(folder).isDir() && !m_watcher->directories().contains(folder))
        m_watcher->addPath(folder);
    if (QFileInfo::exists(m_filePath) && !m_watcher->files().contains(m_filePath))
        m_watcher->addPath(m_filePath);
}

void SharedKeyValueStore::scheduleSync(std::chrono::milliseconds delay)
{
    // A running timer keeps its deadline, so file events at 0, 100 and 200 ms lead to one read at
    // about 250 ms.
    if (!m_syncTimer->isActive())
        m_syncTimer->start(delay);
}

} // namespace quenrow
