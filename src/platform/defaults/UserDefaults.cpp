/*
 * Keeps the settings in an in-memory map that mirrors one JSON file. The constructor loads the
 * file, and from then on reads are answered from the map alone. setValue() and remove() change the
 * map and rewrite the whole file under m_mutex, then emit the signal once it is unlocked. The
 * typed readers interpret the copy that value() returns, so they take no lock of their own. When
 * load() meets damage, keepAside() preserves the old file first; if that fails, this object writes
 * nothing for the rest of its life.
 */
#include "platform/defaults/UserDefaults.h"

#include "BuildInfo.h"
#include "base/AtomicFile.h"
#include "base/JsonWriter.h"
#include "base/Logging.h"
#include "platform/defaults/DefaultsValue.h"
#include "platform/paths/PrivateFolder.h"
#include "platform/paths/XdgPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <iterator>

namespace quenrow {

QUENROW_LOGGING_CATEGORY(lcUserDefaults, "UserDefaults")

namespace {

// Only whole numbers count in text: "1.5" reads false although the stored number 1.5 reads true. "
// Yes " and "-1" read true; "0" and digits too large for 64 bits read false.
bool textReadsTrue(const QString &text)
{
    const QString word = text.trimmed().toLower();
    if (word == u"true" || word == u"yes" || word == u"y" || word == u"t")
        return true;
    bool isInteger = false;
    const qint64 number = word.toLongLong(&isInteger);
    return isInteger && number != 0;
}

QByteArray serialise(const QVariantMap &values)
{
    // One entry per line keeps the file readable and its diffs small.
    if (values.isEmpty())
        return "{}\n";
    QByteArray out = "{\n";
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        out += "  " + JsonWriter::quoted(it.key()) + " : "
            + JsonWriter::compact(DefaultsValue::toJson(it.value()));
        // JSON allows no comma after the last entry. The map iterates by key, so the order in the
        // file does not depend on the order of assignment.
        out += std::next(it) == values.cend() ? "\n" : ",\n";
    }
    out += "}\n";
    return out;
}

} // namespace

UserDefaults::UserDefaults(const QString &filePath, QObject *parent)
    : QObject(parent)
    , m_filePath(filePath)
{
    // Runs without the lock: no other thread can reach the object before its constructor returns.
    load();
}

UserDefaults &UserDefaults::standard()
{
    // Lives as long as the process: the clean-up task may still write a flag while
    // the application shuts down.
    static UserDefaults *const instance = [] {
        // Settings are the user's alone: a folder or file left open by an earlier
        // version is closed at launch, before anything is read from it.
        const QString path = standardFilePath();
        // Before the first write there may be no folder to tighten; persistLocked() creates it
        // when something is stored.
        if (QFileInfo::exists(QFileInfo(path).absolutePath())) {
            PrivateFolder::ensure(QFileInfo(path).absolutePath());
            PrivateFolder::tightenFile(path);
        }
        auto *defaults = new UserDefaults(path);
        // The new object belongs to whichever thread called first. Only that thread may move it
        // elsewhere, so the move happens here, before anyone else receives the instance.
        if (const auto *app = QCoreApplication::instance())
            defaults->moveToThread(app->thread());
        return defaults;
    }();
    return *instance;
}

QString UserDefaults::standardFilePath()
{
    return XdgPaths::configHome() + u'/' + QLatin1String(BuildInfo::applicationId)
        + QStringLiteral("/defaults.json");
}

QVariant UserDefaults::value(const QString &key) const
{
    QMutexLocker lock(&m_mutex);
    return m_values.value(key);
}

bool UserDefaults::contains(const QString &key) const
{
    QMutexLocker lock(&m_mutex);
    return m_values.contains(key);
}

QStringList UserDefaults::keys() const
{
    QMutexLocker lock(&m_mutex);
    return m_values.keys();
}

// The returned map is a snapshot: Qt's containers share data until one side changes, so later
// writes leave the caller's copy as it was.
QVariantMap UserDefaults::dictionaryRepresentation() const
{
    QMutexLocker lock(&m_mutex);
    return m_values;
}

bool UserDefaults::setValue(const QString &key, const QVariant &value)
{
    if (!value.isValid()) {
        remove(key);
        return true;
    }
    auto canonical = DefaultsValue::canonical(value);
    if (!canonical) {
        qCWarning(lcUserDefaults) << "Refused to store" << key << "of unsupported kind"
                                  << value.metaType().name();
        return false;
    }
    {
        QMutexLocker lock(&m_mutex);
        // Changing the map and writing the file share one lock, so files are written in the order
        // of the changes. If the write came after unlocking, a slower thread could replace a newer
        // file with an older state.
        m_values.insert(key, *std::move(canonical));
        persistLocked();
    }
    // Emitted after the lock is released, because QMutex is not recursive: a directly connected
    // slot that calls value() would otherwise deadlock.
    Q_EMIT changed(key);
    return true;
}

// Rewrites the file and emits even when the key was absent. The lock ends with the inner block, as
// in setValue().
void UserDefaults::remove(const QString &key)
{
    {
        QMutexLocker lock(&m_mutex);
        m_values.remove(key);
        persistLocked();
    }
    Q_EMIT changed(key);
}

bool UserDefaults::boolValue(const QString &key) const
{
    return booleanReading(value(key));
}

std::optional<QString> UserDefaults::stringValue(const QString &key) const
{
    return stringReading(value(key));
}

// Converts nothing, unlike the Boolean and text readings. The type check also separates a missing
// key from an empty list, as toList() gives an empty list for both. A QStringList handed to
// setValue() is found here, since it was stored as a QVariantList.
std::optional<QVariantList> UserDefaults::arrayValue(const QString &key) const
{
    const QVariant stored = value(key);
    if (stored.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    return stored.toList();
}

std::optional<QVariantMap> UserDefaults::dictionaryValue(const QString &key) const
{
    const QVariant stored = value(key);
    if (stored.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return stored.toMap();
}

std::optional<QDateTime> UserDefaults::dateValue(const QString &key) const
{
    const QVariant stored = value(key);
    if (stored.typeId() != QMetaType::QDateTime)
        return std::nullopt;
    return stored.toDateTime();
}

// Covers canonical types only. A raw QVariant(5) holds an int and falls to the default, reading
// false, whereas the same value read back after setValue() is a qint64 and reads true.
bool UserDefaults::booleanReading(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::LongLong:
        return value.toLongLong() != 0;
    case QMetaType::Double:
        return value.toDouble() != 0.0;
    case QMetaType::QString:
        return textReadsTrue(value.toString());
    default:
        return false;
    }
}

std::optional<QString> UserDefaults::stringReading(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::QString:
        return value.toString();
    case QMetaType::LongLong:
        return QString::number(value.toLongLong());
    case QMetaType::Double:
        return QString::fromLatin1(JsonWriter::number(value.toDouble()));
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    default:
        return std::nullopt;
    }
}

void UserDefaults::load()
{
    auto read = AtomicFile::read(m_filePath);
    // A missing file holds nothing to preserve, so the store starts empty without a log entry or a
    // copy.
    if (!read && read.error().code == AtomicFileError::missing)
        return;
    if (!read) {
        const QString reason = read.error().description();
        const QString aside = keepAside(true);
        if (!aside.isEmpty())
            qCWarning(lcUserDefaults).noquote()
                << "Defaults file" << m_filePath << "is unreadable (" + reason + "); kept it as"
                << aside << "and started from defaults";
        return;
    }
    const QByteArray data = std::move(read).value();

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(data, &parseError);
    // A document such as [1] parses without error, so the top level needs a test of its own.
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        const QString reason = parseError.error != QJsonParseError::NoError
            ? parseError.errorString() + QStringLiteral(" at offset ")
                + QString::number(parseError.offset)
            : QStringLiteral("not a JSON object");
        const QString aside = keepAside(true);
        if (!aside.isEmpty())
            qCWarning(lcUserDefaults).noquote()
                << "Defaults file" << m_filePath << "is corrupt (" + reason + "); kept it as"
                << aside << "and started from defaults";
        return;
    }

    const QJsonObject object = document.object();
    QStringList dropped;
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        if (auto decoded = DefaultsValue::fromJson(it.value()))
            m_values.insert(it.key(), *std::move(decoded));
        else
            dropped.append(it.key());
    }
    if (dropped.isEmpty())
        return;
    // Copies instead of moving, since the good entries are in use. The original stays in place
    // until the next write replaces it without the dropped ones.
    const QString aside = keepAside(false);
    if (!aside.isEmpty())
        qCWarning(lcUserDefaults).noquote() << "Defaults file" << m_filePath
                                            << "holds entries of unknown form ("
                + dropped.join(QStringLiteral(", ")) + "); kept a copy as"
                                            << aside << "and dropped them";
}

// Returns the path of the kept file, or an empty string once writing has been blocked; callers
// then skip their own warning, as the failure is logged here. When a requested move fails, a copy
// is enough, because the content survives even if the original is overwritten later.
QString UserDefaults::keepAside(bool move)
{
    const QString stamp =
        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    const QString base = m_filePath + QStringLiteral(".corrupt-") + stamp;
    // A second file kept within the same second gets a number:
    // "defaults.json.corrupt-20260304T090500Z" is followed by the same name ending in "-2".
    QString aside = base;
    for (int n = 2; QFileInfo::exists(aside); ++n)
        aside = base + u'-' + QString::number(n);

    // Only a plain file is copied: copying a FIFO would wait for a writer.
    if ((move && QFile::rename(m_filePath, aside))
        || (QFileInfo(m_filePath).isFile() && !QFileInfo(m_filePath).isSymLink()
            && QFile::copy(m_filePath, aside)))
        return aside;

    m_persistenceBlocked = true;
    qCCritical(lcUserDefaults).noquote()
        << "Defaults file" << m_filePath
        << "is damaged and could not be kept aside; settings changed now will not be saved";
    return QString();
}

// The caller must hold m_mutex, since m_values is read here. A failure is logged and the map keeps
// the new value; the next write that succeeds saves it too, because the whole map is written each
// time.
void UserDefaults::persistLocked()
{
    if (m_persistenceBlocked)
        return;
    const QString folder = QFileInfo(m_filePath).absolutePath();
    if (const std::error_code error = PrivateFolder::ensure(folder)) {
        qCWarning(lcUserDefaults).noquote() << "Could not create the folder" << folder
                                            << "(" + QString::fromStdString(error.message()) + ")";
        return;
    }
    const auto written = AtomicFile::writePrivate(m_filePath, serialise(m_values));
    if (!written)
        qCWarning(lcUserDefaults).noquote()
            << "Could not save" << m_filePath + ":" << written.error().description();
}

} // namespace quenrow
