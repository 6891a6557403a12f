/*
 * Tests a library of preset texts that is kept as one JSON document in a local file and in a
 * shared key-value store, and merged between the two. The tests use the real file persistence in a
 * temporary folder, paired either with a fake store that counts calls or with the real shared
 * settings file. Creating a store already runs a merge pass, so files and shared values have to be
 * in place before that. Change notices only queue a pass, which is why tests drain the event loop
 * before looking at the outcome. Deleted presets stay behind as records without text, and many
 * checks depend on these tombstones.
 */
#include "assistant/SharedSteeringPresetKeyValueStore.h"
#include "assistant/SteeringPresetFilePersistence.h"
#include "assistant/SteeringPresetSharedCopy.h"
#include "assistant/SteeringPresetStore.h"
#include "base/JsonWriter.h"
#include "base/Uuid.h"
#include "platform/sharedkv/SharedKeyValueStore.h"
#include "support/IsolatedHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <sys/stat.h>

using namespace quenrow;
using namespace quenrow::test;

namespace {

using Records = SteeringPresetStore::Records;
using Record = SteeringPresetStore::Record;
using StoreError = SteeringPresetStoreError;

// Written out instead of taken from SteeringPresetSharedCopy::key, so a change of the stored key
// makes these tests fail.
const QString libraryKey = QStringLiteral("responseAssistantSteeringPresetsV1");
// 512 * 1024 bytes, the inclusive limit for the encoded document, both when saving and when taking
// in the shared value.
constexpr qint64 maxBytes = 524'288;

// Stands in for the shared settings: counts what the library does to it.
class FakeKeyValueStore : public SteeringPresetKeyValueStore
{
public:
    QVariantMap values;
    // Mutable because object() is const. A merge pass reads the shared value once, so the tests
    // use this as a count of passes.
    mutable int reads = 0;
    int writes = 0;
    int synchronizations = 0;
    bool refuseWrites = false;

    QVariantMap dictionaryRepresentation() const override { return values; }
    QVariant object(const QString &key) const override
    {
        ++reads;
        return values.value(key);
    }
    bool set(const QVariant &value, const QString &key) override
    {
        // A refused value is neither kept nor counted. The notice carries reason 2, the quota
        // violation, and goes out before the caller has seen `false`, so the library is told in
        // the middle of its own write.
        if (refuseWrites) {
            // As the real store does: the refusal is announced from inside.
            Q_EMIT externallyChanged({2, QStringList {key}});
            return false;
        }
        ++writes;
        values.insert(key, value);
        return true;
    }
    bool synchronize() override
    {
        ++synchronizations;
        return true;
    }
    // Measures the value alone and ignores other entries, so the limit on the whole settings file
    // is tested with the real SharedKeyValueStore further down.
    qint64 encodedSizeWith(const QString &, const QVariant &value) const override
    {
        return value.toByteArray().size();
    }
    // Sends a notice as if the change came from elsewhere. Either part can be absent, which the
    // library has to tell apart from an unknown reason or an empty list.
    void announce(std::optional<int> reason, std::optional<QStringList> keys)
    {
        Q_EMIT externallyChanged({reason, std::move(keys)});
    }
};

// A file that is missing or can't be opened reads as empty bytes, so a comparison with expected
// content fails instead of crashing.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    // Creates the folder first, since the stores under test have often not written there yet. A
    // failed setup aborts the run, because later results would mean nothing.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

// An atomic replace gives the file a new inode: the same inode and bytes mean
// it was not written.
std::pair<ino_t, QByteArray> fileState(const QString &path)
{
    // The `struct` keyword is required: stat() is also a function, and its name hides the type.
    struct stat info
    { };
    // A missing file has the state {0, empty}, so comparing two states also proves that a file was
    // not created.
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return {0, {}};
    return {info.st_ino, readFile(path)};
}

// Lets every queued notice and pass run: a marker queued now runs after them.
void drain()
{
    bool reached = false;
    // The lambda is queued behind events already posted to this thread, and QTRY_VERIFY keeps the
    // event loop running until it has been called.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [&reached] { reached = true; }, Qt::QueuedConnection);
    QTRY_VERIFY(reached);
}

QStringList texts(const QList<SteeringPreset> &presets)
{
    QStringList result;
    for (const SteeringPreset &preset : presets)
        result << preset.text;
    return result;
}

// Keys are the upper-case id texts the store itself uses, so the result can be compared directly
// with records() and decode(). If an id occurs twice, insert() keeps the first record.
Records recordsOf(const QList<Record> &list)
{
    Records records;
    for (const Record &record : list)
        records.insert({Uuid::toString(record.id), record});
    return records;
}

// Pads n to eight decimal digits, so 7 gives 00000007-0000-4000-8000-000000000000. The padding
// makes a larger n sort later, which the test for the smaller id relies on.
QUuid uuidNumber(int n)
{
    return QUuid::fromString(
        QStringLiteral("%1-0000-4000-8000-000000000000").arg(n, 8, 10, QChar(u'0')));
}

// A valid document of exactly `size` bytes, made of live records: full records,
// then one whose text takes up the rest (each "x" adds one byte).
QByteArray documentOfSize(qint64 size)
{
    const qint64 empty = SteeringPresetStore::encode({}).size();
    // Bytes one full record adds, including its comma: 71 of fixed JSON, 8000 of text and 1 make
    // 8072. The empty document takes 26.
    const qint64 perRecord =
        SteeringPresetStore::encode(recordsOf({Record::make(uuidNumber(0), QString(8000, u'x'))}))
            .size()
        - empty + 1;
    // Starts one record below the estimate and adds full records until the rest fits into the last
    // text. For 524,288 bytes it starts at 63 and has 15,654 bytes left, which is too much; with
    // 64 there are 7582 left, so the last text gets 7583 characters. Texts thus stay within 8000
    // bytes, below the limit for one preset.
    for (int full = int(std::max<qint64>(0, (size - empty) / perRecord - 1));; ++full) {
        QList<Record> list;
        // The full records share one text and differ only in id. The store lists them as a single
        // preset, but all of them count towards the size.
        for (int n = 0; n < full; ++n)
            list.append(Record::make(uuidNumber(n), QString(8000, u'x')));
        list.append(Record::make(uuidNumber(full), QStringLiteral("x")));
        const qint64 rest = size - SteeringPresetStore::encode(recordsOf(list)).size();
        // Reached for sizes too small for one record, and for those that leave 8000 to 8071 bytes:
        // too much for the last text, yet less than the 8072 another full record needs.
        if (rest < 0)
            qFatal("no document of %lld bytes", qlonglong(size));
        if (rest >= 8000)
            continue;
        list.last().text = QString(1 + rest, u'x');
        const QByteArray document = SteeringPresetStore::encode(recordsOf(list));
        Q_ASSERT(document.size() == size);
        return document;
    }
}

// Returns an empty string when nothing is thrown, so success rows can simply expect QString().
// Exceptions of other types pass through and fail the test.
QString errorText(const std::function<void()> &call)
{
    try {
        call();
    } catch (const SteeringPresetError &error) {
        return error.description();
    }
    return QString();
}

} // namespace

class TestSteeringPresetStore : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;

    // The name becomes a folder, so "a" and "b" can act as the local data of two computers.
    QString path(const QString &name = QStringLiteral("a")) const
    {
        return m_dir->path() + u'/' + name + QStringLiteral("/steering-presets-v1.json");
    }

    // The store owns its file persistence and its shared copy, but the copy goes on using `kv`.
    // Callers therefore declare `kv` before the store, so that it is destroyed after it.
    std::unique_ptr<SteeringPresetStore> makeStore(SteeringPresetKeyValueStore &kv,
                                                   const QString &file, qint64 max = maxBytes)
    {
        return std::make_unique<SteeringPresetStore>(
            std::make_unique<SteeringPresetFilePersistence>(file),
            std::make_unique<SteeringPresetSharedCopy>(kv), max);
    }

private Q_SLOTS:
    // Qt Test calls init() before and cleanup() after each test row, so no row finds files left by
    // another.
    void init() { m_dir = std::make_unique<QTemporaryDir>(); }
    void cleanup() { m_dir.reset(); }

    void saveWritesTheCanonicalDocumentOnce()
    {
        FakeKeyValueStore kv;
        auto store = makeStore(kv, path());
        QCOMPARE(kv.synchronizations, 1);
        const SteeringPreset preset = store->save(QStringLiteral("  Ask about budget \n"));
        QCOMPARE(preset.text, QStringLiteral("Ask about budget"));
        // The canonical form has sorted keys, no blanks and an upper-case id. Both copies must
        // hold exactly these bytes, which lets the library detect "nothing to write" by comparing
        // documents.
        const QByteArray expected = "{\"records\":[{\"deleted\":false,\"id\":\""
            + Uuid::toString(preset.id).toLatin1()
            + "\",\"text\":\"Ask about budget\"}],\"version\":1}";
        QVERIFY(Uuid::toString(preset.id) == Uuid::toString(preset.id).toUpper());
        QCOMPARE(readFile(path()), expected);
        QCOMPARE(kv.values.value(libraryKey), QVariant(expected));
        QCOMPARE(store->presets(), QList<SteeringPreset> {preset});

        const auto before = fileState(path());
        const int reads = kv.reads;
        const int writes = kv.writes;
        // Saving a known text returns the existing preset and writes to neither copy. It still
        // makes one pass over the shared value, hence the single extra read.
        QCOMPARE(store->save(QStringLiteral("Ask about budget")), preset);
        QCOMPARE(store->records().size(), size_t(1));
        QCOMPARE(fileState(path()), before);
        QCOMPARE(kv.writes, writes);
        QCOMPARE(kv.reads, reads + 1);
    }

    void textLimits_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("error"); // empty: saved

        QTest::newRow("8,192 ASCII bytes") << QString(8192, u'a') << QString();
        // The limit applies after trimming: these 8194 bytes shrink to 8192 and are accepted.
        QTest::newRow("8,192 bytes inside blanks") << " " + QString(8192, u'a') + "\n" << QString();
        QTest::newRow("8,193 ASCII bytes")
            << QString(8193, u'a') << "A preset can contain at most 8,192 UTF-8 bytes.";
        // 2731 * 3 = 8193 bytes. The limit counts UTF-8 bytes, so far fewer than 8192 characters
        // can exceed it.
        QTest::newRow("2,731 three-byte characters")
            << QString(2731, QChar(0x20AC)) << "A preset can contain at most 8,192 UTF-8 bytes.";
        // The no-break space U+00A0 and the line separator U+2028 count as blanks too, so nothing
        // remains after trimming.
        QTest::newRow("blanks and line breaks") << " \n\t\u00a0\u2028 "
                                                << "Enter a direction before saving a preset.";
        QTest::newRow("empty") << ""
                               << "Enter a direction before saving a preset.";
    }
    void textLimits()
    {
        QFETCH(QString, text);
        QFETCH(QString, error);
        FakeKeyValueStore kv;
        auto store = makeStore(kv, path());
        QCOMPARE(errorText([&] { store->save(text); }), error);
        QCOMPARE(store->presets().size(), error.isEmpty() ? 1 : 0);
        QCOMPARE(QFile::exists(path()), error.isEmpty());
    }

    void libraryCapIsInclusive()
    {
        // The save of a 100-byte text adds this many bytes to the document.
        const Records one = recordsOf({Record::make(uuidNumber(1), QString(100, u'y'))});
        // The fixed 71 bytes, 100 of text and the comma make 172. A document of 524,288 - 172 =
        // 524,116 bytes therefore grows to exactly the cap, and one byte more goes over it.
        const qint64 added = SteeringPresetStore::encode(one).size()
            - SteeringPresetStore::encode({}).size() + 1; // the comma between records
        for (const qint64 spare : {qint64(0), qint64(1)}) {
            writeFile(path(), documentOfSize(maxBytes - added + spare));
            FakeKeyValueStore kv;
            auto store = makeStore(kv, path());
            const auto before = fileState(path());
            const QList<SteeringPreset> presets = store->presets();
            const QString error = errorText([&] { store->save(QString(100, u'y')); });
            if (spare == 0) {
                QCOMPARE(error, QString());
                QCOMPARE(readFile(path()).size(), maxBytes);
            } else {
                // A refused save must change nothing: the file is not rewritten and the list in
                // memory doesn't show the new text.
                QCOMPARE(error,
                         "The preset library is full. Delete presets before saving another.");
                QCOMPARE(fileState(path()), before);
                QCOMPARE(store->presets(), presets);
            }
        }
    }

    void unreadableLocalFileFreezesTheLibrary_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("invalid JSON") << QByteArray("{\"records\":[");
        QTest::newRow("version 2") << QByteArray("{\"records\":[],\"version\":2}");
        QTest::newRow("duplicate id")
            << QByteArray("{\"records\":[{\"deleted\":true,\"id\":\"00000001-0000-4000-8000-"
                          "000000000000\"},{\"deleted\":true,\"id\":\"00000001-0000-4000-8000-"
                          "000000000000\"}],\"version\":1}");
    }
    void unreadableLocalFileFreezesTheLibrary()
    {
        QFETCH(QByteArray, content);
        writeFile(path(), content);
        FakeKeyValueStore kv;
        const QByteArray shared = SteeringPresetStore::encode(
            recordsOf({Record::make(uuidNumber(7), QStringLiteral("Remote"))}));
        // The shared copy is valid and holds a preset, so the checks below show that it isn't used
        // to replace the unreadable file.
        kv.values.insert(libraryKey, shared);
        const auto before = fileState(path());

        auto store = makeStore(kv, path());
        const QString frozen = QStringLiteral(
            "The local preset library could not be read. Existing data is preserved.");
        QVERIFY(store->presets().isEmpty());
        QCOMPARE(store->syncStatus(), frozen);
        QCOMPARE(errorText([&] { store->save(QStringLiteral("New")); }), frozen);
        QCOMPARE(errorText([&] { store->deletePreset(uuidNumber(7)); }), frozen);
        // For a healthy library this notice would start a pass. Here it must not, and draining
        // first makes sure that a pass queued by mistake would have been counted.
        kv.announce(0, QStringList {libraryKey});
        drain();
        QCOMPARE(fileState(path()), before);
        QCOMPARE(kv.values.value(libraryKey), QVariant(shared));
        // Not even the pass at creation reads the shared value. A library that can't tell what it
        // holds locally must neither merge nor upload.
        QCOMPARE(kv.reads, 0);
        QCOMPARE(store->syncStatus(), frozen);
    }

    void twoComputersConverge()
    {
        const QString sharedFile = m_dir->path() + QStringLiteral("/sync/shared-settings.json");
        // Two independent stores on one file play two computers that see each other's changes only
        // when they synchronize.
        SharedKeyValueStore kvA(sharedFile);
        SharedKeyValueStore kvB(sharedFile);
        SharedSteeringPresetKeyValueStore adapterA(kvA);
        SharedSteeringPresetKeyValueStore adapterB(kvB);
        auto a = makeStore(adapterA, path(QStringLiteral("a")));
        auto b = makeStore(adapterB, path(QStringLiteral("b")));
        // Each pass on one computer, then the shared file brought to the other.
        const auto passOn = [&](SteeringPresetStore &store, SharedKeyValueStore &kv) {
            // The order matters: the first synchronize() takes in the file, drain() lets the
            // resulting notices run, reconcile() merges, and the second synchronize() puts the
            // merged value into the file for the other side.
            kv.synchronize();
            drain();
            store.reconcile();
            kv.synchronize();
        };

        const SteeringPreset budget = a->save(QStringLiteral("Ask about budget"));
        kvA.synchronize();
        passOn(*b, kvB);
        QCOMPARE(b->presets(), QList<SteeringPreset> {budget});

        // B keeps an older copy of the shared file while A deletes.
        const QByteArray older = readFile(sharedFile);
        a->deletePreset(budget.id);
        kvA.synchronize();
        passOn(*a, kvA);
        passOn(*b, kvB);
        QVERIFY(a->presets().isEmpty());
        QVERIFY(b->presets().isEmpty());
        // Both sides keep a record without text for the deleted id. Dropping it would let the
        // older file, written back below, restore the preset.
        for (auto *store : {a.get(), b.get()})
            QCOMPARE(store->records().at(Uuid::toString(budget.id)),
                     Record::make(budget.id, std::nullopt));
        writeFile(sharedFile, older); // a sync tool bringing back the old file
        // The old file still lists the preset as live. The tombstone B holds must win over it, and
        // A must not get the text back either.
        passOn(*b, kvB);
        passOn(*a, kvA);
        QVERIFY(a->presets().isEmpty());
        QVERIFY(b->presets().isEmpty());

        // One text saved on both before either saw the other's.
        const SteeringPreset onA = a->save(QStringLiteral("Pause before answering"));
        const SteeringPreset onB = b->save(QStringLiteral("Pause before answering"));
        kvA.synchronize();
        kvB.synchronize();
        QVERIFY(onA.id != onB.id);
        // Two rounds are needed because A passes first: only in the second round can it take in
        // what B merged and wrote in the first.
        for (int i = 0; i < 2; ++i) {
            passOn(*a, kvA);
            passOn(*b, kvB);
        }
        QVERIFY(a->records().count(Uuid::toString(onA.id))
                && a->records().count(Uuid::toString(onB.id)));
        // Both records survive the merge, but equal texts are listed once. With the same records
        // on both sides the two files are byte for byte alike.
        QCOMPARE(a->presets().size(), 1);
        QCOMPARE(b->presets().size(), 1);
        QCOMPARE(readFile(path(QStringLiteral("a"))), readFile(path(QStringLiteral("b"))));

        const auto stateA = fileState(path(QStringLiteral("a")));
        const auto stateB = fileState(path(QStringLiteral("b")));
        const auto stateShared = fileState(sharedFile);
        // Once converged, further passes must write nothing. Otherwise two computers would keep
        // triggering each other through the shared file.
        passOn(*a, kvA);
        passOn(*b, kvB);
        QCOMPARE(fileState(path(QStringLiteral("a"))), stateA);
        QCOMPARE(fileState(path(QStringLiteral("b"))), stateB);
        QCOMPARE(fileState(sharedFile), stateShared);

        // Only one of the two ids is listed, yet both records have to lose their text. If one
        // stayed live, the preset would reappear under the other id.
        b->deletePreset(b->presets().constFirst().id);
        kvB.synchronize();
        passOn(*a, kvA);
        QVERIFY(a->presets().isEmpty());
        QVERIFY(!a->records().at(Uuid::toString(onA.id)).text);
        QVERIFY(!a->records().at(Uuid::toString(onB.id)).text);
    }

    void sharedValueProblems_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("status"); // empty: merged without a problem

        const QString invalid = QStringLiteral(
            "Preset data is unreadable or from a newer version. Existing presets are preserved.");
        QTest::newRow("version 2")
            << QVariant(QByteArray("{\"records\":[],\"version\":2}")) << invalid;
        // The content is a valid document, but it arrives as a string instead of a byte array, and
        // the type alone is enough to refuse it.
        QTest::newRow("a string") << QVariant(QStringLiteral("{\"records\":[],\"version\":1}"))
                                  << invalid;
        // Incoming values obey the same inclusive cap as saves: 524,288 bytes are merged, 524,289
        // are reported as unreadable.
        QTest::newRow("exactly the cap") << QVariant(documentOfSize(maxBytes)) << QString();
        QTest::newRow("one byte over") << QVariant(documentOfSize(maxBytes + 1)) << invalid;
    }
    void sharedValueProblems()
    {
        QFETCH(QVariant, value);
        QFETCH(QString, status);
        FakeKeyValueStore kv;
        kv.values.insert(libraryKey, value);
        auto store = makeStore(kv, path());
        if (status.isEmpty()) {
            QCOMPARE(store->syncStatus(), std::nullopt);
            QVERIFY(!store->presets().isEmpty());
            return;
        }
        QCOMPARE(store->syncStatus(), status);
        // A shared value that can't be read doesn't block local work. The save succeeds, while the
        // status stays and the foreign value is left as it was, so data from a newer version isn't
        // overwritten.
        store->save(QStringLiteral("Local only"));
        QCOMPARE(store->syncStatus(), status);
        QCOMPARE(kv.values.value(libraryKey), value);
        QCOMPARE(store->presets().size(), 1);
    }

    void decodeRefusesBrokenRecords_data()
    {
        QTest::addColumn<QByteArray>("records");
        // True where the JSON is well formed but breaks a rule of the library. For wrong types and
        // missing keys the error must carry another code, though still with a description.
        QTest::addColumn<bool>("invalidData"); // else a JSON problem of its own

        const QByteArray id = "\"id\":\"00000001-0000-4000-8000-000000000000\"";
        QTest::newRow("text and deleted") << "{\"deleted\":true," + id + ",\"text\":\"x\"}" << true;
        QTest::newRow("repeated id")
            << "{\"deleted\":true," + id + "},{\"deleted\":true," + id + "}" << true;
        QTest::newRow("empty text") << "{\"deleted\":false," + id + ",\"text\":\"\"}" << true;
        QTest::newRow("trailing space") << "{\"deleted\":false," + id + ",\"text\":\"x \"}" << true;
        QTest::newRow("no text, not deleted") << "{\"deleted\":false," + id + "}" << true;
        // A null text is treated like a missing one, so it is an error for a live record; the next
        // test accepts it on a deleted one.
        QTest::newRow("null text, not deleted")
            << "{\"deleted\":false," + id + ",\"text\":null}" << true;
        // Decoding enforces the same 8,192-byte limit as saving, so an oversized text can't enter
        // through a file or the shared copy.
        QTest::newRow("text too long")
            << "{\"deleted\":false," + id + ",\"text\":\"" + QByteArray(8193, 'x') + "\"}" << true;
        QTest::newRow("id not a UUID") << QByteArray("{\"deleted\":true,\"id\":\"nope\"}") << false;
        QTest::newRow("deleted missing") << "{" + id + "}" << false;
        QTest::newRow("text a number") << "{\"deleted\":false," + id + ",\"text\":3}" << false;
    }
    void decodeRefusesBrokenRecords()
    {
        QFETCH(QByteArray, records);
        QFETCH(bool, invalidData);
        try {
            SteeringPresetStore::decode("{\"records\":[" + records + "],\"version\":1}");
            QFAIL("decoded");
        } catch (const SteeringPresetError &error) {
            QCOMPARE(error.code() == StoreError::invalidData, invalidData);
            QVERIFY(!error.description().isEmpty());
        }
    }

    void decodeReadsTombstonesAndLowerCaseIDs()
    {
        // Tolerated input: any key order, an unknown key, lower-case ids and a null text on a
        // tombstone.
        const Records records = SteeringPresetStore::decode(
            "{\"version\":1,\"extra\":0,\"records\":[{\"deleted\":true,\"id\":"
            "\"0000000a-0000-4000-8000-00000000000b\",\"text\":null},{\"deleted\":false,\"id\":"
            "\"0000000c-0000-4000-8000-00000000000d\",\"text\":\"x/\\u00e9\"}]}");
        const QUuid tomb =
            QUuid::fromString(QStringLiteral("0000000A-0000-4000-8000-00000000000B"));
        const QUuid live =
            QUuid::fromString(QStringLiteral("0000000C-0000-4000-8000-00000000000D"));
        QCOMPARE(records,
                 recordsOf({Record::make(tomb, std::nullopt),
                            Record::make(live, QStringLiteral("x/\u00e9"))}));
        // Encoding again normalizes all of that. Ids become upper case, the null text and the
        // unknown key disappear, "/" is escaped as "\/", and the accented letter is written as its
        // two UTF-8 bytes.
        const QByteArray encoded = SteeringPresetStore::encode(records);
        QCOMPARE(encoded,
                 QByteArray("{\"records\":[{\"deleted\":true,\"id\":\"0000000A-0000-4000-8000-"
                            "00000000000B\"},{\"deleted\":false,\"id\":\"0000000C-0000-4000-"
                            "8000-00000000000D\",\"text\":\"x\\/\xc3\xa9\"}],\"version\":1}"));
        QCOMPARE(SteeringPresetStore::decode(encoded), records);
    }

    void encodingIsTheCompactJsonOfTheDocument()
    {
        // The texts cover what an encoder can get wrong: quotes, both slashes, control characters
        // and a character that needs a surrogate pair.
        const Records records = recordsOf({
            Record::make(uuidNumber(3),
                         QStringLiteral("Quote \" slash / back \\ tab \t \u00e9 \U0001F600")),
            Record::make(uuidNumber(1), std::nullopt),
            Record::make(uuidNumber(2), QStringLiteral("ctl \u0001 line\nbreak")),
        });
        QJsonArray array;
        // Builds the same document through Qt's JSON classes as a second opinion. The array
        // follows the iteration order of Records, so encode() has to write the records in that
        // order as well.
        for (const auto &[idText, record] : records) {
            QJsonObject object {{"deleted", record.deleted}, {"id", idText}};
            if (record.text)
                object.insert("text", *record.text);
            array.append(object);
        }
        QCOMPARE(SteeringPresetStore::encode(records),
                 JsonWriter::compact(QJsonObject {{"version", 1}, {"records", array}}));
        QCOMPARE(SteeringPresetStore::encode({}), QByteArray("{\"records\":[],\"version\":1}"));
        QCOMPARE(SteeringPresetStore::decode(SteeringPresetStore::encode(records)), records);
    }

    void orderAndEquality()
    {
        FakeKeyValueStore kv;
        auto store = makeStore(kv, path());
        QSignalSpy changed(store.get(), &SteeringPresetStore::presetsChanged);
        for (const char *text : {"apple", "Zebra", "banana"})
            store->save(QString::fromLatin1(text));
        // The order goes by character code, not by locale, so upper-case "Zebra" comes before
        // "apple".
        QCOMPARE(texts(store->presets()), (QStringList {"Zebra", "apple", "banana"}));
        QCOMPARE(changed.size(), 3);

        const SteeringPreset precomposed = store->save(QStringLiteral("caf\u00e9"));
        // The letter with a combining accent is canonically equal to the precomposed one, so the
        // existing preset is returned. Case still matters, as the next line shows.
        QCOMPARE(store->save(QStringLiteral("cafe\u0301")), precomposed);
        QVERIFY(store->save(QStringLiteral("Caf\u00e9")).id != precomposed.id);

        // Tells code point order from QString's own. In UTF-16 this character starts with the
        // surrogate 0xD835 and would sort before U+FFFD; by code point it comes after it.
        store->save(QStringLiteral("\U0001D400"));
        store->save(QStringLiteral("\uFFFD"));
        QCOMPARE(texts(store->presets()).mid(store->presets().size() - 2),
                 (QStringList {"\uFFFD", "\U0001D400"}));

        const qsizetype before = changed.size();
        // Neither a pass without news nor deleting an unknown id may emit the signal, so listeners
        // don't refresh for nothing.
        store->reconcile();
        store->deletePreset(QUuid::createUuid());
        QCOMPARE(changed.size(), before);
    }

    void deleteTakesEveryRecordOfTheText()
    {
        const QUuid first = uuidNumber(1);
        const QUuid second = uuidNumber(2);
        // Two spellings of one word, precomposed and with combining accents, under different ids:
        // three records, but only two presets are listed.
        writeFile(path(),
                  SteeringPresetStore::encode(
                      recordsOf({Record::make(first, QStringLiteral("r\u00e9sum\u00e9")),
                                 Record::make(second, QStringLiteral("re\u0301sume\u0301")),
                                 Record::make(uuidNumber(3), QStringLiteral("keep"))})));
        FakeKeyValueStore kv;
        auto store = makeStore(kv, path());
        QCOMPARE(store->presets().size(), 2);
        QCOMPARE(store->presets().constFirst().id, uuidNumber(3));
        QCOMPARE(store->presets().constLast().id, first); // the smaller id is shown

        const int reads = kv.reads;
        const auto before = fileState(path());
        // An id that is not in the library ends the call early: nothing is written and the shared
        // value isn't even read.
        store->deletePreset(uuidNumber(9));
        QCOMPARE(fileState(path()), before);
        QCOMPARE(kv.reads, reads);

        store->deletePreset(first);
        QCOMPARE(texts(store->presets()), QStringList {"keep"});
        // Deleting by the listed id also clears the record with the other spelling, and one pass
        // covers both.
        QVERIFY(!store->records().at(Uuid::toString(second)).text);
        QCOMPARE(kv.reads, reads + 1);
        // Deleting again is no error and does nothing.
        store->deletePreset(second);
        QCOMPARE(kv.reads, reads + 1);

        // A text only a tombstone carries is saved anew.
        const SteeringPreset again = store->save(QStringLiteral("r\u00e9sum\u00e9"));
        QVERIFY(again.id != first && again.id != second);
    }

    void changeNotices_data()
    {
        QTest::addColumn<QVariant>("reason"); // invalid: none
        QTest::addColumn<QVariant>("keys"); // invalid: none
        QTest::addColumn<bool>("pass");
        QTest::addColumn<bool>("quota");

        const QVariant other(QStringList {QStringLiteral("soundName")});
        const QVariant library(QStringList {libraryKey, QStringLiteral("soundName")});
        // Reason 0 starts a pass only if the library's key is listed or no list is given. Reasons
        // 1, 2 and 3 do so whatever the keys are; an unknown or absent reason is ignored.
        QTest::newRow("server change of other keys") << QVariant(0) << other << false << false;
        QTest::newRow("server change of the library") << QVariant(0) << library << true << false;
        QTest::newRow("initial sync") << QVariant(1) << other << true << false;
        QTest::newRow("account change") << QVariant(3) << other << true << false;
        QTest::newRow("quota violation") << QVariant(2) << other << true << true;
        QTest::newRow("no keys") << QVariant(0) << QVariant() << true << false;
        QTest::newRow("unknown reason") << QVariant(7) << other << false << false;
        QTest::newRow("no reason") << QVariant() << other << false << false;
    }
    void changeNotices()
    {
        QFETCH(QVariant, reason);
        QFETCH(QVariant, keys);
        QFETCH(bool, pass);
        QFETCH(bool, quota);
        FakeKeyValueStore kv;
        auto store = makeStore(kv, path());
        store->save(QStringLiteral("Stay calm"));
        QCOMPARE(store->syncStatus(), std::nullopt);
        const int reads = kv.reads;
        // An invalid QVariant in the table becomes an absent part of the notice, not 0 or an empty
        // list.
        kv.announce(reason.isValid() ? std::optional(reason.toInt()) : std::nullopt,
                    keys.isValid() ? std::optional(keys.toStringList()) : std::nullopt);
        QCOMPARE(kv.reads, reads); // never inside the notice
        drain();
        QCOMPARE(kv.reads, reads + (pass ? 1 : 0));
        // The shared copy already matches, so nothing is written to clear the flag.
        QCOMPARE(store->syncStatus(),
                 quota ? std::optional(description(StoreError::cloudQuota)) : std::nullopt);
    }

    void quotaFlagClearsWithTheNextWrite()
    {
        FakeKeyValueStore kv;
        auto store = makeStore(kv, path());
        store->save(QStringLiteral("One"));
        // The flag outlives the pass this notice starts, since the shared copy already matches and
        // nothing is written. Only the successful write for "Two" clears it.
        kv.announce(2, QStringList {libraryKey});
        drain();
        QCOMPARE(store->syncStatus(), description(StoreError::cloudQuota));
        store->save(QStringLiteral("Two"));
        QCOMPARE(store->syncStatus(), std::nullopt);
    }

    void aWriteTheStoreRefusesIsItsOwnQuotaError()
    {
        FakeKeyValueStore kv;
        kv.refuseWrites = true;
        auto store = makeStore(kv, path());
        // The save does not throw: the preset is in the local file, and the refused upload shows
        // only in the status.
        store->save(QStringLiteral("One"));
        QCOMPARE(store->syncStatus(), description(StoreError::cloudQuota));
        QVERIFY(QFile::exists(path()));
        const int reads = kv.reads;
        drain();
        // The notice sent from inside the refused write must not queue another pass. That pass
        // would be refused too, announce itself again and never come to rest.
        QCOMPARE(kv.reads, reads);
    }

    void sharedSettingsQuotaIsMeasuredOnTheirFile()
    {
        const QString sharedFile = m_dir->path() + QStringLiteral("/shared-settings.json");
        SharedKeyValueStore kv(sharedFile);
        SharedSteeringPresetKeyValueStore adapter(kv);
        // The value the first save below will write, whatever its id.
        const QByteArray value = SteeringPresetStore::encode(
            recordsOf({Record::make(uuidNumber(1), QStringLiteral("Keep it short"))}));
        // Pads the settings so that the file will have `target` bytes once `value` is saved. It
        // measures with 1000 characters, then corrects by the difference, as one "x" adds one
        // byte. The id inside `value` doesn't matter, because all ids have the same length.
        const auto padTo = [&](qint64 target) {
            const QString pad = QStringLiteral("padding");
            kv.setValue(pad, QString(1000, u'x'));
            const qint64 grow = target - kv.encodedSizeWith(SteeringPresetSharedCopy::key, value);
            kv.setValue(pad, QString(1000 + grow, u'x'));
            QCOMPARE(kv.encodedSizeWith(SteeringPresetSharedCopy::key, value), target);
            QVERIFY(kv.synchronize());
        };

        // One byte below 1 MiB is the largest file that is accepted; 1,048,576 bytes, tried
        // further down, are already refused.
        padTo(1'048'575);
        {
            auto store = makeStore(adapter, path(QStringLiteral("fits")));
            store->save(QStringLiteral("Keep it short"));
            QCOMPARE(store->syncStatus(), std::nullopt);
            QVERIFY(kv.synchronize());
            // Compares the size computed in advance with the real file, since the quota decision
            // rests on that calculation.
            QCOMPARE(QFileInfo(sharedFile).size(), 1'048'575);
        }

        // Takes away the value of the first store, which is gone with its scope. The check below
        // can then tell that the second store wrote nothing.
        kv.remove(SteeringPresetSharedCopy::key);
        padTo(1'048'576);
        auto store = makeStore(adapter, path(QStringLiteral("full")));
        store->save(QStringLiteral("Keep it short"));
        QCOMPARE(store->syncStatus(), description(StoreError::cloudQuota));
        QVERIFY(!kv.value(SteeringPresetSharedCopy::key).isValid());
        QCOMPARE(store->presets().size(), 1);
        QVERIFY(readFile(path(QStringLiteral("full"))).contains("Keep it short"));
    }

    void firstStartWritesNothing()
    {
        FakeKeyValueStore kv;
        auto store = makeStore(kv, path());
        QVERIFY(store->presets().isEmpty());
        QCOMPARE(store->syncStatus(), std::nullopt);
        // Not even the folder may appear. The one read of the shared value is the pass made at
        // creation.
        QVERIFY(!QFileInfo::exists(QFileInfo(path()).path()));
        QCOMPARE(kv.writes, 0);
        QCOMPARE(kv.reads, 1);
    }

    void localLibraryIsUploadedUnchanged()
    {
        // Includes a tombstone, which has to be uploaded as well so that other computers learn of
        // the deletion. The shared value equals the file byte for byte, and the file isn't
        // rewritten.
        const QByteArray local = SteeringPresetStore::encode(
            recordsOf({Record::make(uuidNumber(4), QStringLiteral("Local")),
                       Record::make(uuidNumber(5), std::nullopt)}));
        writeFile(path(), local);
        const auto before = fileState(path());
        FakeKeyValueStore kv;
        auto store = makeStore(kv, path());
        QCOMPARE(fileState(path()), before);
        QCOMPARE(kv.values.value(libraryKey), QVariant(local));
    }

    void standardFileIsInTheUsersDataFolder()
    {
        // Has to exist before standardPath() is asked, so that the path and the write below stay
        // out of the real user's data.
        IsolatedHome home;
        QCOMPARE(SteeringPresetFilePersistence::standardPath(),
                 home.dataHome() + QStringLiteral("/Quenrow/steering-presets-v1.json"));
        SteeringPresetFilePersistence persistence(SteeringPresetFilePersistence::standardPath());
        // A missing file is reported as an absent value, which keeps a first start apart from an
        // empty, unreadable file.
        QCOMPARE(persistence.read(), std::nullopt);
        persistence.write("{}");
        QCOMPARE(persistence.read(), QByteArray("{}"));
    }
};

// Provides a QCoreApplication without a GUI; drain() needs it both as the receiver of its marker
// and for the event loop.
QTEST_GUILESS_MAIN(TestSteeringPresetStore)
#include "tst_SteeringPresetStore.moc"
