/*
 * Keeps the registry of paired applications in step between memory, consumers.json and the
 * keyring. load() decodes the file and looks up both secrets of each entry; an entry the keyring
 * cannot answer for stays pending. Later changes go through mutate(), which retries pending
 * records, edits m_records, persists and then publishes, or puts the earlier list back when
 * persisting throws. The list that consumerByToken() searches is m_consumers, the published copy
 * without pending records. load() has to come before the first change, because persist() writes
 * the file from m_records alone.
 */
#include "api/ConsumerStore.h"

#include "BuildInfo.h"
#include "base/AtomicFile.h"
#include "base/Clock.h"
#include "base/FileSystemError.h"
#include "base/Iso8601.h"
#include "base/JsonWriter.h"
#include "base/Logging.h"
#include "base/Result.h"
#include "base/Uuid.h"
#include "platform/paths/DataFolders.h"
#include "platform/secrets/SecretStore.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quenrow {

QUENROW_LOGGING_CATEGORY(lcConsumerStore, "ConsumerStore")

const QString ConsumerStore::tokenService =
    QStringLiteral("%1.consumer-token").arg(QLatin1String(BuildInfo::applicationId));
// Both service names are part of the stored data: items are read, written and removed by them.
// After a change of either suffix, load() would no longer find the existing items and would leave
// their consumers out.
const QString ConsumerStore::webhookSecretService =
    QStringLiteral("%1.consumer-webhook-secret").arg(QLatin1String(BuildInfo::applicationId));

namespace {

// Takes the number rather than reading errno, so a caller can save the text before close() or
// unlink() overwrites errno.
QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Equal lengths are compared over every byte, whatever differs first.
bool constantTimeEquals(const QByteArray &a, const QByteArray &b)
{
    // Tokens from generateSecret() all have 43 characters, so this early return tells a caller
    // nothing about their contents.
    if (a.size() != b.size())
        return false;
    // Collects the differing bits of every byte pair. 'a' ^ 'c' gives 0x02, and a bit once set is
    // never cleared by a later pair, so zero at the end means that all bytes were equal.
    unsigned char difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

// A missing key and a null both give nullopt. A value of another type sets the error and still
// returns an engaged, empty string, so the caller must look at the error too. On success the error
// is left alone, which lets several calls share one variable.
std::optional<QString> optionalString(const QJsonObject &object, const QString &key, QString &error)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isString())
        error = QStringLiteral("\"%1\" is not a string").arg(key);
    return value.toString();
}

// One decoded array item. The object is kept as it was read because a pending record is written
// back from it. The two secrets are set only when the file itself carried them; storedObject()
// does not write them.
struct StoredEntry
{
    QJsonObject object;
    Consumer consumer;
    std::optional<QString> token;
    std::optional<QString> webhookSecret;
};

// Stops at the first field that does not fit. The id, name, canReadAudio and createdAt must be
// there; webhookURL, token and webhookSecret may be absent. Unknown keys are not refused and
// survive in the entry's object.
Result<StoredEntry, QString> decodeEntry(const QJsonValue &value)
{
    if (!value.isObject())
        return Failure {QStringLiteral("not an object")};
    StoredEntry entry;
    entry.object = value.toObject();
    const QJsonObject &object = entry.object;

    const QJsonValue id = object.value(QLatin1String("id"));
    const auto uuid = id.isString() ? Uuid::parse(id.toString()) : std::nullopt;
    if (!uuid)
        return Failure {QStringLiteral("\"id\" is missing or not a UUID")};
    entry.consumer.id = *uuid;

    const QJsonValue name = object.value(QLatin1String("name"));
    if (!name.isString())
        return Failure {QStringLiteral("\"name\" is missing or not a string")};
    entry.consumer.name = name.toString();

    const QJsonValue canReadAudio = object.value(QLatin1String("canReadAudio"));
    if (!canReadAudio.isBool())
        return Failure {QStringLiteral("\"canReadAudio\" is missing or not a Boolean")};
    entry.consumer.canReadAudio = canReadAudio.toBool();

    const QJsonValue createdAt = object.value(QLatin1String("createdAt"));
    const auto date = createdAt.isString() ? Iso8601::parse(createdAt.toString()) : std::nullopt;
    if (!date)
        return Failure {QStringLiteral("\"createdAt\" is missing or not an ISO-8601 date")};
    entry.consumer.createdAt = *date;

    QString error;
    if (const auto url = optionalString(object, QStringLiteral("webhookURL"), error)) {
        const QUrl parsed(*url, QUrl::StrictMode);
        // A webhookURL that is not a string arrives here as an empty one, so it is refused by this
        // check and not by the error test further down.
        if (url->isEmpty() || !parsed.isValid())
            return Failure {QStringLiteral("\"webhookURL\" is not a URL")};
        entry.consumer.webhookURL = WebhookAddress::fromText(*url);
    }
    entry.token = optionalString(object, QStringLiteral("token"), error);
    entry.webhookSecret = optionalString(object, QStringLiteral("webhookSecret"), error);
    // Tested once for both secrets. When both have the wrong type, the second message has replaced
    // the first, so the failure names webhookSecret.
    if (!error.isEmpty())
        return Failure {error};
    return entry;
}

// One bad item fails the whole file instead of being skipped. load() then keeps no entry and marks
// the file unreadable, so the next write sets it aside rather than replacing it with a shorter
// list. Items are counted from 0 in the message: the third is "item 2".
Result<QList<StoredEntry>, QString> decodeFile(const QByteArray &bytes)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return Failure {QStringLiteral("not valid JSON (%1 at offset %2)")
                            .arg(parseError.errorString())
                            .arg(parseError.offset)};
    if (!document.isArray())
        return Failure {QStringLiteral("not a JSON array")};
    QList<StoredEntry> entries;
    const QJsonArray array = document.array();
    for (qsizetype i = 0; i < array.size(); ++i) {
        auto entry = decodeEntry(array.at(i));
        if (!entry)
            return Failure {QStringLiteral("item %1: %2").arg(i).arg(entry.error())};
        entries << std::move(entry).value();
    }
    return entries;
}

// The file form of a consumer whose secrets are known. Token and webhook secret are absent because
// storeSecrets() puts them in the keyring, and webhookURL appears only when set, which
// decodeEntry() reads back as no address.
QJsonObject storedObject(const Consumer &consumer)
{
    QJsonObject object {
        {QStringLiteral("canReadAudio"), consumer.canReadAudio},
        {QStringLiteral("createdAt"), Iso8601::format(consumer.createdAt)},
        {QStringLiteral("id"), Uuid::toString(consumer.id)},
        {QStringLiteral("name"), consumer.name},
    };
    if (consumer.webhookURL)
        object.insert(QStringLiteral("webhookURL"), consumer.webhookURL->text());
    return object;
}

// Caps a single keyring read by what is left of a shared deadline: a bound of 500 ms with 300 ms
// left gives 300. An expired deadline gives 0, which readSecret() takes as unavailable.
std::chrono::milliseconds boundWithin(const QDeadlineTimer &deadline,
                                      std::chrono::milliseconds bound)
{
    // remainingTime() is -1 for a deadline that never expires, and std::min would pick that.
    if (deadline.isForever())
        return bound;
    return std::min(bound, std::chrono::milliseconds(deadline.remainingTime()));
}

} // namespace

// These forwarders pass on the result and errno of the system call. writeFile() reads errno right
// after a failure, so a replacement has to set it as well.
int ConsumerStore::FileOperations::open(const QByteArray &path, int flags, mode_t mode)
{
    return ::open(path.constData(), flags, mode);
}

ssize_t ConsumerStore::FileOperations::write(int fd, const void *data, size_t size)
{
    return ::write(fd, data, size);
}

int ConsumerStore::FileOperations::fsync(int fd)
{
    return ::fsync(fd);
}

int ConsumerStore::FileOperations::close(int fd)
{
    return ::close(fd);
}

int ConsumerStore::FileOperations::rename(const QByteArray &from, const QByteArray &to)
{
    return ::rename(from.constData(), to.constData());
}

int ConsumerStore::FileOperations::unlink(const QByteArray &path)
{
    return ::unlink(path.constData());
}

// Starts with an empty registry and reads nothing until load(). The secret store and the clock are
// held by reference and must outlive this object.
ConsumerStore::ConsumerStore(SecretStore &secrets, Clock &clock, QObject *parent)
    : QObject(parent)
    , m_secrets(secrets)
    , m_clock(clock)
    , m_files(std::make_unique<FileOperations>())
    , m_random([](void *buffer, size_t length) { return ::getrandom(buffer, length, 0); })
{ }

// Defaulted here because the header only declares Timer, and the unique_ptr needs the complete
// type to delete it.
ConsumerStore::~ConsumerStore() = default;

// Takes ownership. The pointer must not be null, since writeFile() calls through it unchecked.
void ConsumerStore::setFileOperations(std::unique_ptr<FileOperations> operations)
{
    m_files = std::move(operations);
}

void ConsumerStore::setRandomSource(RandomSource source)
{
    m_random = std::move(source);
}

int ConsumerStore::pendingCount() const
{
    return int(std::count_if(m_records.cbegin(), m_records.cend(),
                             [](const Record &record) { return record.pending; }));
}

// Being static, this overload has no access to m_random: it asks getrandom(2) even when
// setRandomSource() has replaced the source that createConsumer() uses.
QString ConsumerStore::generateSecret()
{
    return generateSecret(
        [](void *buffer, size_t length) { return ::getrandom(buffer, length, 0); });
}

QString ConsumerStore::generateSecret(const RandomSource &source)
{
    // A short or failed fill must never turn into a guessable token.
    std::array<char, 32> bytes {};
    size_t filled = 0;
    // A source may give fewer bytes than asked for. After 20 of the 32 bytes, the next round asks
    // for 12 more at offset 20.
    while (filled < bytes.size()) {
        const ssize_t count = source(bytes.data() + filled, bytes.size() - filled);
        // Interrupted by a signal before any byte was delivered, so the same request is simply
        // made again.
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            throw ConsumerStoreError::randomSourceFailed(errnoText(errno));
        // Without this, a source that keeps returning 0 would hold the loop forever.
        if (count == 0)
            throw ConsumerStoreError::randomSourceFailed(QStringLiteral("no bytes"));
        filled += size_t(count);
    }
    // 32 bytes make 44 Base64 characters, the last of them '=', so 43 remain without the padding.
    const QByteArray raw(bytes.data(), qsizetype(bytes.size()));
    return QString::fromLatin1(
        raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Rebuilds m_records from nothing. The failing paths publish too, so listeners do not keep a list
// from an earlier load. Nothing is thrown for a bad file: it is logged and the registry starts
// empty.
void ConsumerStore::load()
{
    m_records.clear();
    m_unreadableFile = false;
    QString path;
    QString failure;
    QList<StoredEntry> entries;
    try {
        path = DataFolders::consumersFile();
    } catch (const FileSystemError &error) {
        // No path means that no file was judged, so m_unreadableFile stays false and a later write
        // will not try to move one aside.
        failure = error.description();
    }
    if (failure.isEmpty()) {
        auto read = AtomicFile::read(path);
        // No file yet is the ordinary first start: an empty registry and no error in the log.
        if (!read && read.error().code == AtomicFileError::missing) {
            publish();
            return;
        }
        if (!read) {
            failure = read.error().description();
        } else {
            auto decoded = decodeFile(read.value());
            if (decoded)
                entries = std::move(decoded).value();
            else
                failure = decoded.error();
        }
        // Set for a file that could not be read and for one that could not be decoded. The next
        // writeFile() then moves it aside before putting a new one in its place.
        m_unreadableFile = !failure.isEmpty();
    }
    if (!failure.isEmpty()) {
        qCCritical(lcConsumerStore).noquote() << "Failed to load consumers.json:" << failure;
        publish();
        return;
    }

    // One budget for all entries together. Once the 1000 ms are spent, the remaining entries
    // become pending without a keyring request, unless the file carries their secrets.
    const QDeadlineTimer deadline(loadSecretsBudget);
    bool carriedSecrets = false;
    for (StoredEntry &entry : entries) {
        Record record;
        record.consumer = entry.consumer;
        record.storedForm = entry.object;
        record.fileToken = entry.token;
        record.fileSecret = entry.webhookSecret;
        carriedSecrets = carriedSecrets || entry.token || entry.webhookSecret;
        switch (resolveSecrets(record, deadline)) {
        case Resolution::resolved:
            m_records << record;
            break;
        // Not added to m_records, so the entry stays in the file only until the next write.
        case Resolution::missing:
            qCCritical(lcConsumerStore).noquote()
                << "Leaving out consumer" << record.consumer.name
                << Uuid::toString(record.consumer.id)
                << "because its token or webhook secret is not in the keyring";
            break;
        case Resolution::unavailable:
            record.pending = true;
            m_records << record;
            break;
        }
    }
    // Published before the count is logged, because m_consumers then holds just the entries that
    // were resolved.
    publish();
    qCInfo(lcConsumerStore).noquote()
        << QStringLiteral("Loaded %1 paired consumers").arg(m_consumers.size());
    if (const int pending = pendingCount())
        qCWarning(lcConsumerStore).noquote()
            << QStringLiteral("Keeping %1 paired consumers until the keyring answers").arg(pending);
    updateRetryTimer();

    // persist() puts the carried secrets in the keyring and then writes the file without them; a
    // pending record still keeps its fields as stored. A failure is only logged, since the
    // consumers work from memory and the old file still has the secrets for the next load.
    if (carriedSecrets) {
        try {
            persist();
        } catch (const std::exception &error) {
            qCCritical(lcConsumerStore).noquote()
                << "Failed to move consumer secrets into the keyring:" << error.what();
        }
    }
}

// Gives the record both secrets or neither, so a token never becomes usable without its webhook
// secret. readSecret() sets the resolution whenever it returns nothing, and a failed token read
// saves the second request.
ConsumerStore::Resolution ConsumerStore::resolveSecrets(Record &record,
                                                        const QDeadlineTimer &deadline)
{
    Resolution resolution = Resolution::resolved;
    const auto token = readSecret(tokenService, record, deadline, resolution);
    if (!token)
        return resolution;
    const auto secret = readSecret(webhookSecretService, record, deadline, resolution);
    if (!secret)
        return resolution;
    record.consumer.token = *token;
    record.consumer.webhookSecret = *secret;
    return Resolution::resolved;
}

std::optional<QString> ConsumerStore::readSecret(const QString &service, const Record &record,
                                                 const QDeadlineTimer &deadline,
                                                 Resolution &resolution)
{
    const bool isToken = service == tokenService;
    const std::optional<QString> &fromFile = isToken ? record.fileToken : record.fileSecret;
    // A secret in the file wins over the keyring. It is not noted in m_inKeyring, and so the next
    // storeSecrets() writes it there.
    if (fromFile) {
        if (fromFile->isEmpty())
            resolution = Resolution::missing;
        return fromFile->isEmpty() ? std::nullopt : fromFile;
    }
    const QString account = Uuid::toString(record.consumer.id);
    const auto bound = boundWithin(deadline, SecretStore::readBound);
    if (bound <= std::chrono::milliseconds(0)) {
        resolution = Resolution::unavailable;
        return std::nullopt;
    }
    const SecretAnswer answer = m_secrets.read(service, account, bound);
    if (answer.unavailable()) {
        qCWarning(lcConsumerStore).noquote()
            << "Keyring unavailable for consumer" << record.consumer.name << account << '-'
            << answer.description();
        resolution = Resolution::unavailable;
        return std::nullopt;
    }
    // An empty item counts as missing: in consumerByToken() an empty token would equal an empty
    // presented one.
    if (answer.notFound() || answer.data.isEmpty()) {
        resolution = Resolution::missing;
        return std::nullopt;
    }
    const QString value = QString::fromUtf8(answer.data);
    // Noting what the keyring returned lets storeSecret() skip a write of the same value later.
    KnownSecrets &known = m_inKeyring[record.consumer.id];
    (isToken ? known.token : known.webhookSecret) = value;
    return value;
}

// Runs from the timer and at the start of each mutate(). No overall budget applies here, so each
// read may take the full SecretStore::readBound. Secrets found missing now remove the record for
// good, as in load().
void ConsumerStore::retryPending()
{
    if (pendingCount() == 0)
        return;
    for (auto it = m_records.begin(); it != m_records.end();) {
        if (!it->pending) {
            ++it;
            continue;
        }
        const Resolution resolution = resolveSecrets(*it, QDeadlineTimer(QDeadlineTimer::Forever));
        if (resolution == Resolution::unavailable)
            break; // still down: asking for the others would only wait longer
        if (resolution == Resolution::missing) {
            qCCritical(lcConsumerStore).noquote()
                << "Leaving out consumer" << it->consumer.name << Uuid::toString(it->consumer.id)
                << "because its token or webhook secret is not in the keyring";
            it = m_records.erase(it);
            continue;
        }
        qCInfo(lcConsumerStore).noquote() << "Keyring answered for consumer" << it->consumer.name
                                          << Uuid::toString(it->consumer.id);
        it->pending = false;
        // From now on persist() builds the entry from the consumer, so the form as read is no
        // longer needed.
        it->storedForm = {};
        ++it;
    }
    // Reached after an early break too, so records resolved before the keyring failed again are
    // listed at once.
    publish();
    updateRetryTimer();
}

void ConsumerStore::updateRetryTimer()
{
    // Stopped, not destroyed: this runs inside the timer's own callback.
    if (pendingCount() == 0) {
        if (m_retryTimer)
            m_retryTimer->stop();
        return;
    }
    // Created at the first need and then reused. The callback captures this, which holds because
    // the store owns the timer.
    if (!m_retryTimer) {
        m_retryTimer = m_clock.createTimer();
        m_retryTimer->setRepeating(true);
        m_retryTimer->setCallback([this] { retryPending(); });
    }
    // A running timer keeps its schedule, although each mutate() with pending records comes
    // through here.
    if (!m_retryTimer->isActive())
        m_retryTimer->start(retryInterval);
}

// Both secrets are drawn before any record is touched, so a failing random source changes nothing.
// When persisting fails, mutate() throws and the caller gets no consumer.
Consumer ConsumerStore::createConsumer(const QString &name, bool canReadAudio)
{
    Consumer consumer;
    consumer.token = generateSecret(m_random);
    consumer.webhookSecret = generateSecret(m_random);
    consumer.id = Uuid::create();
    consumer.name = name;
    consumer.canReadAudio = canReadAudio;
    const QDateTime now = m_clock.now().toUTC();
    // Cut to whole seconds in UTC: 12:00:05.730 is kept as 12:00:05.
    consumer.createdAt = QDateTime::fromSecsSinceEpoch(now.toSecsSinceEpoch(), Qt::UTC);
    Record record;
    record.consumer = consumer;
    mutate([&](QList<Record> &records) { records << record; });
    return consumer;
}

// Replaces the whole consumer with the same id, secrets included. A pending record counts as not
// found: persist() writes it from its stored form, so the change would not reach the file.
void ConsumerStore::update(const Consumer &consumer)
{
    const auto matches = [&](const Record &record) {
        return !record.pending && record.consumer.id == consumer.id;
    };
    if (std::none_of(m_records.cbegin(), m_records.cend(), matches))
        throw ConsumerStoreError::notFound();
    mutate([&](QList<Record> &records) {
        // Searched again because mutate() has called retryPending() since the check, and that may
        // have erased records and moved the others.
        const auto it = std::find_if(records.begin(), records.end(), matches);
        if (it != records.end())
            it->consumer = consumer;
    });
}

// Also removes a pending record, and an unknown id is no error. The file is written first: if that
// fails, mutate() throws before the keyring is touched, and the restored record still has its
// secrets.
void ConsumerStore::revoke(const QUuid &id)
{
    mutate([&](QList<Record> &records) {
        records.removeIf([&](const Record &record) { return record.consumer.id == id; });
    });
    const QString account = Uuid::toString(id);
    for (const QString &service : {tokenService, webhookSecretService}) {
        const SecretAnswer answer = m_secrets.remove(service, account);
        // Only logged, because the consumer is already out of the file and no record leads to the
        // leftover item.
        if (answer.unavailable())
            qCCritical(lcConsumerStore).noquote() << "Could not delete the keyring item" << service
                                                  << "of" << account << '-' << answer.description();
    }
    // Otherwise storeSecret() would take the removed items as still stored and skip writing them.
    m_inKeyring.remove(id);
}

std::optional<Consumer> ConsumerStore::consumerByToken(const QString &token) const
{
    const QByteArray presented = token.toUtf8();
    std::optional<Consumer> result;
    for (const Consumer &consumer : m_consumers) {
        if (constantTimeEquals(presented, consumer.token.toUtf8()))
            result = consumer;
    }
    return result;
}

// The one way to change records after loading. The copy is taken after the retry, so a rollback
// undoes only the change and keeps records that the retry has just resolved. Keyring items written
// before a failure stay there and stay known.
void ConsumerStore::mutate(const std::function<void(QList<Record> &)> &change)
{
    retryPending();
    const QList<Record> before = m_records;
    change(m_records);
    try {
        persist();
    } catch (...) {
        m_records = before;
        throw;
    }
    // Only after the write has succeeded, so listeners never see a change that is then rolled
    // back.
    publish();
}

// Signals only when the visible list differs; a record that stays pending causes no signal.
// m_consumers is replaced first, so a slot that reads consumers() gets the new list.
void ConsumerStore::publish()
{
    QList<Consumer> listed;
    for (const Record &record : std::as_const(m_records)) {
        if (!record.pending)
            listed << record.consumer;
    }
    if (listed == m_consumers)
        return;
    m_consumers = std::move(listed);
    Q_EMIT consumersChanged();
}

void ConsumerStore::persist()
{
    const QString path = DataFolders::consumersFile();
    // Before the file, so that no entry is written whose secrets the keyring refused. The path is
    // looked up even earlier, so a failure there leaves the keyring untouched.
    storeSecrets();
    QJsonArray array;
    // A pending record goes back exactly as read, including secrets or unknown keys that
    // storedObject() would drop.
    for (const Record &record : std::as_const(m_records))
        array.append(record.pending ? record.storedForm : storedObject(record.consumer));
    writeFile(path, JsonWriter::pretty(array));
}

void ConsumerStore::storeSecrets()
{
    for (const Record &record : std::as_const(m_records)) {
        // The secrets of a pending record are empty in memory; writing them would overwrite the
        // good items in the keyring.
        if (record.pending)
            continue;
        KnownSecrets &known = m_inKeyring[record.consumer.id];
        storeSecret(tokenService, record.consumer.id, record.consumer.token, known.token);
        storeSecret(webhookSecretService, record.consumer.id, record.consumer.webhookSecret,
                    known.webhookSecret);
    }
}

// The known value changes only after a successful write, so a failed item is tried again by the
// next persist(), while items already stored are skipped.
void ConsumerStore::storeSecret(const QString &service, const QUuid &id, const QString &value,
                                QString &known)
{
    if (known == value)
        return;
    // Written in place: deleting first would lose the item if the write then failed.
    const SecretAnswer answer = m_secrets.write(service, Uuid::toString(id), value.toUtf8());
    if (!answer.ok())
        throw ConsumerStoreError::persistFailed(
            QStringLiteral("keyring write %1: %2").arg(service, answer.description()));
    known = value;
}

// Writes a complete temporary file and renames it over the target, so a reader finds either the
// old contents or the new. Each failure before that removes the temporary file and throws, which
// makes mutate() roll back.
void ConsumerStore::writeFile(const QString &path, const QByteArray &bytes)
{
    const QString folder = QFileInfo(path).path();
    const QByteArray target = QFile::encodeName(path);
    // In the same folder as the target, because rename(2) cannot cross file systems.
    const QByteArray temp = QFile::encodeName(folder + QStringLiteral("/.consumers.")
                                              + Uuid::toString(Uuid::create()) + ".tmp");

    // O_EXCL insists on a new file, so an existing file or link of that name makes the open fail.
    // Mode 0600 applies from creation, leaving no moment in which others could read it.
    const int fd = m_files->open(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        throw ConsumerStoreError::persistFailed(QStringLiteral("open temp: ") + errnoText(errno));
    const ssize_t written = m_files->write(fd, bytes.constData(), size_t(bytes.size()));
    // A failed write and a partial one end the same way: -1 or 100 out of 250 bytes both abandon
    // the temporary file.
    if (written != bytes.size()) {
        m_files->close(fd);
        m_files->unlink(temp);
        throw ConsumerStoreError::persistFailed(
            QStringLiteral("short write %1/%2").arg(written).arg(bytes.size()));
    }
    // On disk before the rename, so a power loss leaves the old file or the new one.
    if (m_files->fsync(fd) != 0) {
        const QString reason = errnoText(errno);
        m_files->close(fd);
        m_files->unlink(temp);
        throw ConsumerStoreError::persistFailed(QStringLiteral("fsync: ") + reason);
    }
    m_files->close(fd);
    // Moved only once the new contents are complete on disk, so a failed write leaves the
    // unreadable file where it was.
    if (m_unreadableFile)
        keepUnreadableFileAside(path, temp);
    if (m_files->rename(temp, target) != 0) {
        const QString reason = errnoText(errno);
        m_files->unlink(temp);
        throw ConsumerStoreError::persistFailed(QStringLiteral("rename: ") + reason);
    }
}

// Renames the file that load() could not use to a name with the current time, so its contents can
// still be recovered. On failure it removes the temporary file and throws, and the old file stays
// in place.
void ConsumerStore::keepUnreadableFileAside(const QString &path, const QByteArray &tempPath)
{
    const QString aside = path + QStringLiteral(".corrupt-") + Iso8601::format(m_clock.now());
    const QByteArray asidePath = QFile::encodeName(aside);
    // ENOENT means the file has gone since load(), so there is nothing to keep and the write goes
    // on.
    if (m_files->rename(QFile::encodeName(path), asidePath) != 0 && errno != ENOENT) {
        const QString reason = errnoText(errno);
        m_files->unlink(tempPath);
        throw ConsumerStoreError::persistFailed(QStringLiteral("keep unreadable file: ") + reason);
    }
    // Never through a planted link: its target lies outside our folders.
    struct stat asideStatus
    { };
    // lstat() looks at the name itself, while chmod() would follow a link. The old file may carry
    // tokens in plain text, hence the mode.
    if (::lstat(asidePath.constData(), &asideStatus) == 0 && S_ISREG(asideStatus.st_mode))
        ::chmod(asidePath.constData(), 0600);
    // Later writes replace a file that this store wrote itself, so they must not set it aside
    // again.
    m_unreadableFile = false;
    qCWarning(lcConsumerStore).noquote()
        << "Kept the unreadable consumers.json as" << QFileInfo(aside).fileName();
}

} // namespace quenrow
