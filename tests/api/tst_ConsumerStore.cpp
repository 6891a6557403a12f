/*
 * Runs the store of paired applications against an isolated home folder, a fake keyring and a
 * clock moved by hand. A test usually plants consumers.json and the matching keyring items, builds
 * a store and calls load(), then compares the store's list, the file and the keyring calls. The
 * fake keyring belongs to the test object and outlives each store, so a second store acts as a
 * restart of the program. Much of the code is about failure: an unreadable file, a silent keyring
 * or a failed write must not lose pairings already stored.
 */
#include "FakeSecretStore.h"
#include "IsolatedHome.h"
#include "LogCapture.h"
#include "PlantedFile.h"
#include "api/ConsumerStore.h"
#include "base/Iso8601.h"
#include "base/ManualClock.h"
#include "base/Uuid.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <cerrno>
#include <cstring>

using namespace quenrow;
using namespace quenrow::test;
using Operation = FakeSecretStore::Operation;

namespace {

// One id has no letters and the other has only upper-case ones in its letter positions, so changes
// of case show up in the second alone.
const QString idA = QStringLiteral("11111111-2222-4333-8444-555555555555");
const QString idB = QStringLiteral("AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE");
// Both tokens are 43 characters long, the length of a generated one.
const QString tokenA = QStringLiteral("tokenAtokenAtokenAtokenAtokenAtokenAtokenA1");
const QString tokenB = QStringLiteral("tokenBtokenBtokenBtokenBtokenBtokenBtokenB2");

// The extra text goes in just before the closing brace, so it has to begin with a comma. The
// result is compact, unlike the indented form the store writes itself.
QByteArray storedObject(const QString &id, const QString &name, const QString &extra = {})
{
    return QStringLiteral(
               R"({"canReadAudio":false,"createdAt":"2026-03-01T14:05:09Z","id":"%1","name":"%2"%3})")
        .arg(id, name, extra)
        .toUtf8();
}

// Fails one chosen system call of persisting with the given errno.
class FailingFiles : public ConsumerStore::FileOperations
{
public:
    // The value none lets each call through to the real implementation.
    enum class Step { none, open, write, fsync, rename };

    explicit FailingFiles(Step step, int error)
        : m_step(step)
        , m_error(error)
    { }

    int open(const QByteArray &path, int flags, mode_t mode) override
    {
        if (m_step == Step::open)
            return failWith(-1);
        return FileOperations::open(path, flags, mode);
    }
    // Hands only the first ten bytes to the real write, so the call succeeds but reports 10. This
    // is a short write and not an error, which is why errno is left alone.
    ssize_t write(int fd, const void *data, size_t size) override
    {
        if (m_step == Step::write)
            return FileOperations::write(fd, data, 10);
        return FileOperations::write(fd, data, size);
    }
    int fsync(int fd) override
    {
        if (m_step == Step::fsync)
            return failWith(-1);
        return FileOperations::fsync(fd);
    }
    // Failing here is the latest case: the temporary file is complete, but the real one has not
    // been replaced yet.
    int rename(const QByteArray &from, const QByteArray &to) override
    {
        if (m_step == Step::rename)
            return failWith(-1);
        return FileOperations::rename(from, to);
    }

private:
    // Sets errno just before returning, as a system call would, because the store's message is
    // built from it.
    int failWith(int result)
    {
        errno = m_error;
        return result;
    }

    Step m_step;
    int m_error;
};

} // namespace

class TestConsumerStore : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<IsolatedHome> m_home;
    std::unique_ptr<ManualClock> m_clock;
    // Kept outside the store under test, so secrets survive from one store to the next within a
    // test.
    FakeSecretStore m_secrets;

    QString filePath() const { return m_home->dataRoot() + QStringLiteral("/consumers.json"); }

    // Creates the data folder first, since a test may plant the file before any store has made the
    // folder.
    void writeFile(const QByteArray &bytes)
    {
        QDir().mkpath(m_home->dataRoot());
        QFile file(filePath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // A missing file reads as empty bytes, so tests can compare it without checking for its
    // existence first.
    QByteArray readFile() const
    {
        QFile file(filePath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Lists the ids in file order and keeps repeats, so comparing it checks order and duplicates
    // too. A file that does not parse gives an empty list.
    QStringList storedIds() const
    {
        QStringList ids;
        for (const QJsonValue &value : QJsonDocument::fromJson(readFile()).array())
            ids << value.toObject().value(QLatin1String("id")).toString();
        return ids;
    }

    // Finds temporary files that a write left behind. Their names start with a dot, so the Hidden
    // filter is needed to see them.
    QStringList leftovers() const
    {
        return QDir(m_home->dataRoot())
            .entryList({QStringLiteral(".consumers.*")}, QDir::Files | QDir::Hidden);
    }

    // A record is usable only with both items, so they are stored together. The webhook secret
    // contains the id, which keeps the two applications' secrets apart.
    void storeSecrets(const QString &id, const QString &token)
    {
        m_secrets.setItem(ConsumerStore::tokenService, id, token.toUtf8());
        m_secrets.setItem(ConsumerStore::webhookSecretService, id, "secret-of-" + id.toUtf8());
    }

    // Two stored applications whose secrets are in the keyring.
    void writeTwoPairings()
    {
        writeFile("[" + storedObject(idA, QStringLiteral("Alpha")) + ","
                  + storedObject(idB, QStringLiteral("Beta")) + "]");
        storeSecrets(idA, tokenA);
        storeSecrets(idB, tokenB);
    }

private Q_SLOTS:
    void init()
    {
        // The old home restores the environment it found, so it goes first.
        m_home.reset();
        // Assigning without the reset above would construct the new home before the old one is
        // destroyed.
        m_home = std::make_unique<IsolatedHome>();
        m_clock = std::make_unique<ManualClock>();
        // Replacing the whole object drops stored items, recorded calls and any failure that the
        // previous test had set.
        m_secrets = FakeSecretStore();
    }

    void createWritesOwnerOnlyFileWithoutSecrets()
    {
        ConsumerStore store(m_secrets, *m_clock);
        store.load();
        // The name is a single blank. It is stored as given, neither trimmed nor refused, as the
        // expected bytes below show.
        const Consumer created = store.createConsumer(QStringLiteral(" "), true);

        // Qt reports the owner bits a second time as the current user's, so this set means mode
        // 0600.
        QCOMPARE(QFile(filePath()).permissions(),
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser
                     | QFileDevice::WriteUser);
        QVERIFY(leftovers().isEmpty());

        // 43 characters are 32 random bytes in unpadded URL-safe base64: 256 bits at 6 bits a
        // character make 42.67, rounded up.
        const QRegularExpression form(QStringLiteral("^[A-Za-z0-9_-]{43}$"));
        QVERIFY(form.match(created.token).hasMatch());
        QVERIFY(form.match(created.webhookSecret).hasMatch());
        QVERIFY(created.token != created.webhookSecret);
        QCOMPARE(store.consumers(), QList<Consumer> {created});

        // The keyring account is the id in upper case. The same spelling must be used for every
        // lookup, or a stored secret would not be found.
        const QString account = Uuid::toString(created.id);
        QCOMPARE(account, account.toUpper());
        QCOMPARE(m_secrets.item(ConsumerStore::tokenService, account), created.token.toUtf8());
        QCOMPARE(m_secrets.item(ConsumerStore::webhookSecretService, account),
                 created.webhookSecret.toUtf8());

        // Fixes the file's layout to the byte: two-space indentation, a blank on both sides of the
        // colon, members in alphabetical order and no webhookURL member while none is set.
        const QByteArray expected = "[\n  {\n    \"canReadAudio\" : true,\n    \"createdAt\" : \""
            + Iso8601::format(m_clock->now()).toUtf8() + "\",\n    \"id\" : \"" + account.toUtf8()
            + "\",\n    \"name\" : \" \"\n  }\n]";
        QCOMPARE(readFile(), expected);

        // A webhook change rewrites the file and leaves the keyring alone.
        m_secrets.clearCalls();
        Consumer changed = created;
        changed.webhookURL = QUrl(QStringLiteral("https://example.org/hook"));
        store.update(changed);
        // The secrets do not change with the webhook, so a keyring write here would only add
        // another way to fail.
        QVERIFY(m_secrets.calls(Operation::write).isEmpty());
        QVERIFY(readFile().contains(R"("webhookURL" : "https:\/\/example.org\/hook")"));
        QVERIFY(!readFile().contains("token"));
        QVERIFY(!readFile().contains("webhookSecret"));

        // What was written reads back as the same record.
        ConsumerStore reloaded(m_secrets, *m_clock);
        // This store takes the secrets from the keyring and the rest from the file, so equality
        // covers both halves of the record.
        reloaded.load();
        QCOMPARE(reloaded.consumers(), QList<Consumer> {changed});
    }

    void tokenLookup_data()
    {
        QTest::addColumn<QString>("presented");
        QTest::addColumn<QString>("expectedId");

        // Only the exact token may match. The other rows cover a longer text, a prefix, a change
        // in the last byte alone, nothing at all and a different case.
        QTest::newRow("exact token") << tokenB << idB;
        QTest::newRow("one character longer") << tokenB + u'x' << QString();
        QTest::newRow("one character shorter") << tokenB.chopped(1) << QString();
        QTest::newRow("last byte differs") << tokenB.chopped(1) + u'3' << QString();
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("other case") << tokenB.toUpper() << QString();
    }

    void tokenLookup()
    {
        QFETCH(QString, presented);
        QFETCH(QString, expectedId);
        writeTwoPairings();
        ConsumerStore store(m_secrets, *m_clock);
        store.load();

        // Finding nothing is mapped to an empty id, which is how the table marks a token that must
        // not match.
        const auto found = store.consumerByToken(presented);
        QCOMPARE(found ? Uuid::toString(found->id) : QString(), expectedId);
    }

    void sameTokenFindsTheLaterApplication()
    {
        writeFile("[" + storedObject(idA, QStringLiteral("Alpha")) + ","
                  + storedObject(idB, QStringLiteral("Beta")) + "]");
        // Both records get the same token, so the lookup has to choose. The one stored later wins.
        storeSecrets(idA, tokenA);
        storeSecrets(idB, tokenA);
        ConsumerStore store(m_secrets, *m_clock);
        store.load();
        QCOMPARE(Uuid::toString(store.consumerByToken(tokenA)->id), idB);
    }

    void load_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QStringList>("expectedIds");
        QTest::addColumn<QString>("expectedLog");

        // Null bytes mean that no file is written at all. A first start like this is normal and
        // logs nothing, whereas an empty list is logged as loaded.
        QTest::newRow("no file") << QByteArray() << QStringList() << QString();
        QTest::newRow("empty list")
            << QByteArray("[]") << QStringList() << QStringLiteral("Loaded 0 paired consumers");
        // A null webhookURL and an unknown member are both accepted. The second id is in lower
        // case in the file and must come out in upper case, matching its keyring account.
        QTest::newRow("both kinds of member") << "["
                + storedObject(idA, QStringLiteral("Alpha"),
                               QStringLiteral(R"(,"webhookURL":null,"extra":1)"))
                + ","
                + storedObject(idB.toLower(), QStringLiteral("Beta"),
                               QStringLiteral(R"(,"webhookURL":"http:\/\/h\/x")"))
                + "]" << QStringList {idA, idB}
                                              << QStringLiteral("Loaded 2 paired consumers");
        // The first item is valid, yet the expected list is empty: one bad item rejects the whole
        // file. Items are counted from 0, so the second is "item 1".
        QTest::newRow("object without canReadAudio")
            << "[" + storedObject(idA, QStringLiteral("Alpha"))
                + QStringLiteral(R"(,{"createdAt":"2026-03-01T14:05:09Z","id":"%1","name":"B"}])")
                      .arg(idB)
                      .toUtf8()
            << QStringList()
            << QStringLiteral("Failed to load consumers.json: item 1: \"canReadAudio\" is missing "
                              "or not a Boolean");
        QTest::newRow("invalid id")
            << "[" + storedObject(QStringLiteral("not-a-uuid"), QStringLiteral("A")) + "]"
            << QStringList()
            << QStringLiteral(
                   "Failed to load consumers.json: item 0: \"id\" is missing or not a UUID");
        // Only whole seconds are accepted, the form in which the store writes dates itself.
        QTest::newRow("fractional createdAt")
            << QStringLiteral(
                   R"([{"canReadAudio":true,"createdAt":"2026-03-01T14:05:09.5Z","id":"%1","name":"A"}])")
                   .arg(idA)
                   .toUtf8()
            << QStringList()
            << QStringLiteral("Failed to load consumers.json: item 0: \"createdAt\" is missing or "
                              "not an ISO-8601 date");
        // An empty string is not the same as a missing or null webhook and is refused.
        QTest::newRow("webhook that is no URL")
            << "[" + storedObject(idA, QStringLiteral("A"), QStringLiteral(R"(,"webhookURL":"")"))
                + "]"
            << QStringList()
            << QStringLiteral("Failed to load consumers.json: item 0: \"webhookURL\" is not a URL");
        QTest::newRow("an object, not a list")
            << storedObject(idA, QStringLiteral("A")) << QStringList()
            << QStringLiteral("Failed to load consumers.json: not a JSON array");
    }

    void load()
    {
        QFETCH(QByteArray, file);
        QFETCH(QStringList, expectedIds);
        QFETCH(QString, expectedLog);
        if (!file.isNull())
            writeFile(file);
        // The keyring holds secrets for both ids in every row, so a missing record can only be due
        // to the file.
        storeSecrets(idA, tokenA);
        storeSecrets(idB, tokenB);
        // Set up before the store is loaded, so that messages from loading are caught.
        LogCapture log;

        ConsumerStore store(m_secrets, *m_clock);
        store.load();

        QStringList ids;
        for (const Consumer &consumer : store.consumers())
            ids << Uuid::toString(consumer.id);
        QCOMPARE(ids, expectedIds);
        QCOMPARE(log.messages(QStringLiteral("ConsumerStore")),
                 expectedLog.isEmpty() ? QStringList() : QStringList {expectedLog});
        // Reading never writes: a bad file stays as it was until a change.
        QCOMPARE(readFile(), file.isNull() ? QByteArray() : file);
    }

    void unreadableFileIsKeptAsideByTheFirstWrite()
    {
        // The second item breaks off after its brace, so the text is not valid JSON although the
        // first record is intact.
        const QByteArray corrupt = "[" + storedObject(idA, QStringLiteral("A")) + ",{]";
        writeFile(corrupt);
        // Lets others read the file, so that the check below can show that the copy set aside is
        // open to its owner only.
        QFile::setPermissions(
            filePath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
        ConsumerStore store(m_secrets, *m_clock);
        store.load();
        QVERIFY(store.consumers().isEmpty());

        LogCapture log;
        const Consumer created = store.createConsumer(QStringLiteral("New"), false);
        // The suffix is the time on the clock. The clock stands still between the write and this
        // line, so the name can be worked out exactly.
        const QString aside =
            filePath() + QStringLiteral(".corrupt-") + Iso8601::format(m_clock->now());
        QFile kept(aside);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        // The set-aside file has to hold the original bytes, since it may be the only place where
        // the old pairings can still be recovered.
        QCOMPARE(kept.readAll(), corrupt);
        QCOMPARE(kept.permissions(),
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser
                     | QFileDevice::WriteUser);
        QCOMPARE(storedIds(), QStringList {Uuid::toString(created.id)});
        // Setting the file aside is reported once, and the message names the new file so that a
        // user can find it.
        QCOMPARE(log.messages(QStringLiteral("ConsumerStore")).size(), 1);
        QVERIFY(log.messages(QStringLiteral("ConsumerStore"))
                    .first()
                    .contains(QFileInfo(aside).fileName()));

        // Only the file that was unreadable is kept, not every later one.
        store.createConsumer(QStringLiteral("Second"), false);
        // The second pairing found a good file written by the first one, so there is still a
        // single copy.
        QCOMPARE(QDir(m_home->dataRoot()).entryList({QStringLiteral("consumers.json.*")}).size(),
                 1);
    }

    void plantedFileIsNeitherWaitedOnNorWrittenThrough_data() { PlantedFile::addRows(); }

    void plantedFileIsNeitherWaitedOnNorWrittenThrough()
    {
        QFETCH(PlantedFile::Kind, kind);
        // Put in place of consumers.json before the store starts, so both loading and the first
        // write meet it.
        const PlantedFile planted(kind, filePath());
        QVERIFY(planted.ok());
        LogCapture log;
        ConsumerStore store(m_secrets, *m_clock);
        store.load();
        QVERIFY(store.consumers().isEmpty());
        // Whatever kind was planted, loading must come back with one logged failure and an empty
        // list. A store that waited on the file would hang the test here.
        QCOMPARE(log.messages(QStringLiteral("ConsumerStore"))
                     .filter(QStringLiteral("Failed to load consumers.json"))
                     .size(),
                 1);

        const Consumer created = store.createConsumer(QStringLiteral("New"), false);
        // The write has to leave an ordinary, readable list at the path.
        QCOMPARE(storedIds(), QStringList {Uuid::toString(created.id)});
        // The content outside must be untouched, which shows that the write replaced the planted
        // entry and did not follow it.
        QCOMPARE(planted.outsideContent(), PlantedFile::outsideBytes());
    }

    void legacySecretsMoveIntoTheKeyring()
    {
        // An older form of the record, with both secrets in the file itself.
        writeFile(
            "["
            + storedObject(
                idA, QStringLiteral("Alpha"),
                QStringLiteral(R"(,"token":"%1","webhookSecret":"legacy-secret")").arg(tokenA))
            + "]");
        ConsumerStore store(m_secrets, *m_clock);
        store.load();

        QCOMPARE(store.consumers().size(), 1);
        QCOMPARE(store.consumers().first().webhookSecret, QStringLiteral("legacy-secret"));
        // Loading alone moves the secrets; no change to the list is needed.
        QCOMPARE(m_secrets.item(ConsumerStore::tokenService, idA), tokenA.toUtf8());
        QCOMPARE(m_secrets.item(ConsumerStore::webhookSecretService, idA),
                 QByteArray("legacy-secret"));
        // The file is rewritten without the secrets once the keyring holds them. The member names
        // are searched for, so an empty leftover member would be noticed too.
        QVERIFY(!readFile().contains("token"));
        QVERIFY(!readFile().contains("webhookSecret"));

        // The file no longer holds any secrets, so this second store can only have them from the
        // keyring.
        ConsumerStore relaunched(m_secrets, *m_clock);
        relaunched.load();
        QCOMPARE(Uuid::toString(relaunched.consumerByToken(tokenA)->id), idA);
        QCOMPARE(relaunched.consumers().first().webhookSecret, QStringLiteral("legacy-secret"));
    }

    void legacySecretsStayInTheFileWhileTheKeyringRefusesWrites()
    {
        const QByteArray legacy = "["
            + storedObject(idA, QStringLiteral("Alpha"),
                           QStringLiteral(R"(,"token":"%1","webhookSecret":"s")").arg(tokenA))
            + "]";
        writeFile(legacy);
        // Only writes fail. Reads still answer, but find no item for this id.
        m_secrets.fail(Operation::write, SecretAnswer::failed(SecretStoreError::locked));
        ConsumerStore store(m_secrets, *m_clock);
        store.load();

        // The token from the file works for this run although it could not be moved.
        QCOMPARE(Uuid::toString(store.consumerByToken(tokenA)->id), idA);
        // The file still has the only lasting copy of the secrets, so it must stay byte for byte
        // until the keyring has taken them.
        QCOMPARE(readFile(), legacy);
        // A new pairing needs a keyring write as well, so it fails and must not rewrite the file
        // either.
        QVERIFY_THROWS_EXCEPTION(ConsumerStoreError,
                                 store.createConsumer(QStringLiteral("New"), false));
        QCOMPARE(readFile(), legacy);
    }

    void keyringOutageKeepsPairings()
    {
        writeTwoPairings();
        const QByteArray before = readFile();
        // Reads fail because no service answers, which differs from an answer that an item is
        // missing. The records are therefore held back and not dropped.
        m_secrets.fail(Operation::read, SecretAnswer::failed(SecretStoreError::noService));
        ConsumerStore store(m_secrets, *m_clock);
        store.load();

        QVERIFY(store.consumers().isEmpty());
        QVERIFY(!store.consumerByToken(tokenA));
        // No single read may wait longer than the whole budget for loading, or a silent keyring
        // could hold up the start.
        for (const auto &call : m_secrets.calls(Operation::read))
            QVERIFY(call.bound <= ConsumerStore::loadSecretsBudget);

        // Pairing while the keyring cannot be read keeps the older records as stored.
        const Consumer created = store.createConsumer(QStringLiteral("New"), false);
        // Records still waiting for their secrets are written back ahead of the new one, so the
        // order of pairing is kept.
        QCOMPARE(storedIds(), (QStringList {idA, idB, Uuid::toString(created.id)}));
        const QJsonArray stored = QJsonDocument::fromJson(readFile()).array();
        const QJsonArray original = QJsonDocument::fromJson(before).array();
        // Compared as JSON values, because rewriting changes the file's spacing.
        QCOMPARE(stored.at(0), original.at(0));
        QCOMPARE(stored.at(1), original.at(1));
        // The held-back records are in the file but not in the public list, since without a token
        // they cannot be used.
        QCOMPARE(store.consumers(), QList<Consumer> {created});

        // A minute later the keyring answers and the old tokens work again.
        QSignalSpy changed(&store, &ConsumerStore::consumersChanged);
        m_secrets.heal();
        // Moving the clock by one interval fires the retry, with no real waiting.
        m_clock->advance(ConsumerStore::retryInterval);
        // Both records return in the same retry, and listeners hear of it once and not once per
        // record.
        QCOMPARE(changed.size(), 1);
        QCOMPARE(Uuid::toString(store.consumerByToken(tokenA)->id), idA);
        QCOMPARE(Uuid::toString(store.consumerByToken(tokenB)->id), idB);
        QCOMPARE(store.consumers().size(), 3);
        // The recovered records take their old places, so the first is again the one stored first,
        // ahead of the pairing made during the outage.
        QCOMPARE(Uuid::toString(store.consumers().first().id), idA);
        // With nothing left to wait for, the retry timer must not be set again.
        QCOMPARE(m_clock->activeTimerCount(), 0);

        // Nothing was ever deleted to make room for a write.
        QVERIFY(m_secrets.calls(Operation::remove).isEmpty());
    }

    void pairingFailsWholeWhenTheKeyringIsDown()
    {
        writeTwoPairings();
        const QByteArray before = readFile();
        // With no operation named, reads and writes both fail: loading leaves the two records
        // waiting, and the pairing then fails at its keyring write.
        m_secrets.fail(std::nullopt, SecretAnswer::failed(SecretStoreError::timedOut));
        ConsumerStore store(m_secrets, *m_clock);
        store.load();

        try {
            store.createConsumer(QStringLiteral("New"), false);
            QFAIL("pairing without a keyring succeeded");
        } catch (const ConsumerStoreError &error) {
            QCOMPARE(error.kind(), ConsumerStoreError::Kind::persistFailed);
            // Only the beginning is compared. It names the step that failed, and what follows
            // depends on the keyring's own error.
            QVERIFY(
                error.description().startsWith(QStringLiteral("Persist failed: keyring write ")));
        }
        QCOMPARE(readFile(), before);
        // The failed pairing must not disturb the two records still waiting for their secrets.
        QCOMPARE(store.pendingCount(), 2);
    }

    void missingSecretsDropTheRecordOnTheNextWrite()
    {
        writeTwoPairings();
        // Removes one of the two items. The keyring does answer here, so the secret is really gone
        // and waiting for it would not help.
        m_secrets.remove(ConsumerStore::webhookSecretService, idA);
        LogCapture log;
        ConsumerStore store(m_secrets, *m_clock);
        store.load();

        QCOMPARE(store.consumers().size(), 1);
        QCOMPARE(Uuid::toString(store.consumers().first().id), idB);
        // The incomplete record is not held back for a retry, in contrast to one whose keyring
        // does not answer.
        QCOMPARE(store.pendingCount(), 0);
        QVERIFY(log.entries().first().type == QtCriticalMsg);
        // Loading alone does not touch the file, so the incomplete record is still stored at this
        // point.
        QCOMPARE(storedIds(), (QStringList {idA, idB}));

        // Revoking an id that nobody has still writes the list, which makes it a handy way to
        // cause a write without changing anything else.
        store.revoke(QUuid::createUuid());
        QCOMPARE(storedIds(), QStringList {idB});
    }

    void randomSource_data()
    {
        QTest::addColumn<QList<int>>("answers"); // bytes per call; -1 fails with EIO, -2 with EINTR
        QTest::addColumn<bool>("succeeds");

        QTest::newRow("fails") << QList<int> {-1} << false;
        QTest::newRow("gives nothing") << QList<int> {0} << false;
        // Half of the 32 bytes arrive before the error. The part already filled must not end up as
        // a token.
        QTest::newRow("fails after a part") << QList<int> {16, -1} << false;
        // EINTR is not a failure: the call is simply repeated.
        QTest::newRow("interrupted, then full") << QList<int> {-2, 32} << true;
        // 1 + 15 + 16 makes 32, so the store has to go on from where the previous part ended.
        QTest::newRow("in three parts") << QList<int> {1, 15, 16} << true;
    }

    void randomSource()
    {
        QFETCH(QList<int>, answers);
        QFETCH(bool, succeeds);
        ConsumerStore store(m_secrets, *m_clock);
        store.load();
        // Made with the normal random source, so that there is a list and a file for a failed
        // attempt to leave alone.
        const Consumer first = store.createConsumer(QStringLiteral("First"), false);
        const QByteArray before = readFile();

        // Byte n of the stream is n, so a token shows exactly what was filled.
        int next = 0;
        qsizetype call = 0;
        store.setRandomSource([&](void *buffer, size_t length) -> ssize_t {
            // Starts the answers over when they run out, so any later request meets the same
            // pattern of failures and parts.
            const int answer = answers.value(call++ % answers.size());
            if (answer < 0) {
                errno = answer == -1 ? EIO : EINTR;
                return -1;
            }
            // Never gives more than was asked for, so the buffer cannot be overrun when the store
            // requests only the remainder.
            const size_t count = std::min(size_t(answer), length);
            for (size_t i = 0; i < count; ++i)
                static_cast<unsigned char *>(buffer)[i] = static_cast<unsigned char>(next++);
            return ssize_t(count);
        });

        if (!succeeds) {
            // Without enough random bytes the pairing has to fail as a whole. List and file stay
            // as the first pairing left them.
            QVERIFY_THROWS_EXCEPTION(ConsumerStoreError,
                                     store.createConsumer(QStringLiteral("Second"), false));
            QCOMPARE(readFile(), before);
            QCOMPARE(store.consumers(), QList<Consumer> {first});
            return;
        }
        const Consumer second = store.createConsumer(QStringLiteral("Second"), false);
        // The first 32 bytes of the stream are 0 to 31. A part written to the wrong place, or one
        // overwritten by the next, would break this sequence in the token.
        QByteArray expected(32, 0);
        for (int i = 0; i < 32; ++i)
            expected[i] = char(i);
        QCOMPARE(QByteArray::fromBase64(second.token.toLatin1(), QByteArray::Base64UrlEncoding),
                 expected);
        QCOMPARE(second.token.size(), 43);
    }

    void failedWriteKeepsListAndFile_data()
    {
        QTest::addColumn<int>("step");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("expected");

        // The steps follow the order of a write: open a temporary file, fill it, flush it to disk,
        // rename it over the real one.
        QTest::newRow("open refused")
            << int(FailingFiles::Step::open) << EACCES
            << QStringLiteral("Persist failed: open temp: Permission denied");
        // No errno belongs to a short write, so the message gives sizes. The expected text stops
        // at the slash because the full length differs between the changes tried below.
        QTest::newRow("short write") << int(FailingFiles::Step::write) << 0
                                     << QStringLiteral("Persist failed: short write 10/");
        QTest::newRow("fsync fails") << int(FailingFiles::Step::fsync) << EIO
                                     << QStringLiteral("Persist failed: fsync: Input/output error");
        QTest::newRow("rename fails")
            << int(FailingFiles::Step::rename) << EXDEV
            << QStringLiteral("Persist failed: rename: Invalid cross-device link");
    }

    void failedWriteKeepsListAndFile()
    {
        QFETCH(int, step);
        QFETCH(int, error);
        QFETCH(QString, expected);
        writeTwoPairings();
        ConsumerStore store(m_secrets, *m_clock);
        store.load();
        const QList<Consumer> before = store.consumers();
        const QByteArray file = readFile();
        // Installed only after loading, so the store starts from two good pairings and the failure
        // hits the changes alone.
        store.setFileOperations(std::make_unique<FailingFiles>(FailingFiles::Step(step), error));

        // The three ways to change the list: pairing, updating and revoking. Each has to pass on
        // the failed write and undo its change in memory.
        const std::function<void()> changes[] = {
            [&] { store.createConsumer(QStringLiteral("New"), false); },
            [&] {
                Consumer changed = before.first();
                changed.webhookURL = QUrl(QStringLiteral("http://127.0.0.1/x"));
                store.update(changed);
            },
            [&] { store.revoke(before.first().id); },
        };
        for (const auto &change : changes) {
            try {
                change();
                QFAIL("the write did not fail");
            } catch (const ConsumerStoreError &thrown) {
                QVERIFY2(thrown.description().startsWith(expected),
                         qPrintable(thrown.description()));
            }
            // Checked after each change, so the next one starts from the same untouched state.
            QCOMPARE(store.consumers(), before);
            QCOMPARE(readFile(), file);
            // The temporary file is cleaned up at whichever step the write broke off.
            QVERIFY(leftovers().isEmpty());
        }
        // The revoke never got as far as the keyring.
        QVERIFY(m_secrets.calls(Operation::remove).isEmpty());
    }

    void updateAndRevoke()
    {
        // The first id is stored twice with another record in between, to show which of the two
        // each operation touches.
        writeFile("[" + storedObject(idA, QStringLiteral("First")) + ","
                  + storedObject(idB, QStringLiteral("Other")) + ","
                  + storedObject(idA, QStringLiteral("Second")) + "]");
        storeSecrets(idA, tokenA);
        storeSecrets(idB, tokenB);
        ConsumerStore store(m_secrets, *m_clock);
        store.load();
        // Loading keeps both records of the repeated id.
        QCOMPARE(store.consumers().size(), 3);

        Consumer stranger = store.consumers().first();
        // Everything but the id is that of a valid record, so the id is the only reason for
        // refusing it.
        stranger.id = QUuid::createUuid();
        const QByteArray before = readFile();
        try {
            store.update(stranger);
            QFAIL("update of an unknown id succeeded");
        } catch (const ConsumerStoreError &error) {
            QCOMPARE(error.description(), QStringLiteral("Consumer not found."));
        }
        QCOMPARE(readFile(), before);

        // An unknown id is no error: the same list is written again.
        store.revoke(QUuid::createUuid());
        // Still all three records in their old order.
        QCOMPARE(storedIds(), (QStringList {idA, idB, idA}));

        // Only the first record of an id is replaced...
        Consumer renamed = store.consumers().first();
        renamed.name = QStringLiteral("Renamed");
        store.update(renamed);
        QCOMPARE(store.consumers().at(0).name, QStringLiteral("Renamed"));
        QCOMPARE(store.consumers().at(2).name, QStringLiteral("Second"));

        // ...but revoking removes every one, and both keyring items.
        store.revoke(renamed.id);
        QCOMPARE(storedIds(), QStringList {idB});
        // The token must stop working at once in the running store, not only after a restart.
        QVERIFY(!store.consumerByToken(tokenA));
        QVERIFY(!m_secrets.contains(ConsumerStore::tokenService, idA));
        QVERIFY(!m_secrets.contains(ConsumerStore::webhookSecretService, idA));
        // The other application's secret stays, so the removal is limited to the revoked id.
        QVERIFY(m_secrets.contains(ConsumerStore::tokenService, idB));
    }
};

// Uses an application object without a GUI, so the tests run without a display.
QTEST_GUILESS_MAIN(TestConsumerStore)
#include "tst_ConsumerStore.moc"
