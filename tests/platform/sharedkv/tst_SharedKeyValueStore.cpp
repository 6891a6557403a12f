/*
 * Runs the shared store against real files in temporary directories, from the kind of a single
 * value up to merging what two stores write to one path. All cases but the file watch one hand the
 * store a ManualClock, so a pending write happens when the test advances that clock or calls
 * synchronize(). The file watch case waits in real time instead. Changes made elsewhere, and
 * refused writes, are observed through externallyChanged, whose first argument is the reason and
 * whose second is the list of keys.
 */
#include "base/ManualClock.h"
#include "platform/sharedkv/SharedKeyValueStore.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace quenrow;
using namespace std::chrono_literals;
using Reason = SharedKeyValueStore::ChangeReason;

class TestSharedKeyValueStore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The number 45 goes in as integer, real and text, so a format that wrote bare numbers would
    // mix up the first two.
    void valuesKeepTheirKind()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(SharedKeyValueStore::fileName);
        const QVariantMap values {
            {QStringLiteral("int"), qint64(45)},
            {QStringLiteral("real"), 45.0},
            {QStringLiteral("text"), QStringLiteral("45")},
            {QStringLiteral("list"), QVariantList {qint64(60), qint64(300)}},
        };
        {
            // The inner scope destroys the writing store before the path is opened again, so the
            // second store has to get its values from the file.
            ManualClock clock;
            SharedKeyValueStore store(path, clock);
            for (auto it = values.cbegin(); it != values.cend(); ++it)
                QVERIFY(store.setValue(it.key(), it.value()));
            QVERIFY(store.synchronize());
        }
        ManualClock clock;
        SharedKeyValueStore reopened(path, clock);
        for (auto it = values.cbegin(); it != values.cend(); ++it) {
            // The type is compared separately because QVariant equality converts between numbers:
            // qint64(45) and 45.0 count as equal.
            QCOMPARE(reopened.value(it.key()).metaType(), it.value().metaType());
            QCOMPARE(reopened.value(it.key()), it.value());
        }
    }

    void writesReachTheFileOnTheNextTurn()
    {
        QTemporaryDir dir;
        ManualClock clock;
        SharedKeyValueStore store(dir.filePath(SharedKeyValueStore::fileName), clock);
        QVERIFY(store.setValue(QStringLiteral("soundName"), QStringLiteral("Glass")));
        QVERIFY(!QFile::exists(store.filePath()));
        // Advancing by zero runs what is already due. setValue() merely queues the write, so
        // several changes in one turn need not each touch the file.
        clock.advance(0ms);
        QVERIFY(QFile::exists(store.filePath()));
    }

    void otherWritersAreAnnouncedOursAreNot()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(SharedKeyValueStore::fileName);
        ManualClock clock;
        SharedKeyValueStore mine(path, clock);
        // Both stores share a path and a clock that stands still, which leaves the order of the
        // merges to the synchronize() calls below.
        SharedKeyValueStore theirs(path, clock);
        QSignalSpy mineSpy(&mine, &SharedKeyValueStore::externallyChanged);
        QSignalSpy theirsSpy(&theirs, &SharedKeyValueStore::externallyChanged);

        QVERIFY(mine.setValue(QStringLiteral("a"), qint64(1)));
        QVERIFY(mine.synchronize());
        QCOMPARE(mineSpy.count(), 0);

        // Theirs writes another key at the same time: both survive the merge.
        QVERIFY(theirs.setValue(QStringLiteral("b"), qint64(2)));
        QVERIFY(theirs.synchronize());
        QCOMPARE(theirsSpy.count(), 1);
        // The list holds "a" alone: "b" is pending in this very store and is no news to it.
        QCOMPARE(theirsSpy.first().at(1).toStringList(), QStringList {QStringLiteral("a")});
        QCOMPARE(theirs.value(QStringLiteral("a")), QVariant(qint64(1)));

        QVERIFY(mine.synchronize());
        QCOMPARE(mineSpy.count(), 1);
        QCOMPARE(mineSpy.first().at(0).value<Reason>(), Reason::serverChange);
        QCOMPARE(mineSpy.first().at(1).toStringList(), QStringList {QStringLiteral("b")});
        QCOMPARE(mine.keys(), QStringList({QStringLiteral("a"), QStringLiteral("b")}));

        // A removal elsewhere is announced too.
        theirs.remove(QStringLiteral("a"));
        QVERIFY(theirs.synchronize());
        QVERIFY(mine.synchronize());
        // The spy still holds the earlier report about "b", hence last() and not first().
        QCOMPARE(mineSpy.last().at(1).toStringList(), QStringList {QStringLiteral("a")});
        QVERIFY(!mine.value(QStringLiteral("a")).isValid());
    }

    void fileWatchPicksUpReplacedFiles()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(SharedKeyValueStore::fileName);
        SharedKeyValueStore store(path);
        QSignalSpy spy(&store, &SharedKeyValueStore::externallyChanged);
        // A file watch can be lost when the watched file is removed. The second round shows that
        // the store still notices the path after one replacement.
        for (int round = 1; round <= 2; ++round) {
            // A sync tool writes a temporary file and renames it over ours.
            const QString temp = dir.filePath(QStringLiteral(".syncing.tmp"));
            QFile file(temp);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // Round 1 writes {"round":{"integer":1}}. The kind wraps the value, which is how it
            // comes back as qint64.
            file.write(QStringLiteral("{\"round\":{\"integer\":%1}}").arg(round).toUtf8());
            file.close();
            // QFile::rename() refuses to overwrite, so the old file has to go first. In round 1
            // there is none, and the result is ignored.
            QFile::remove(path);
            QVERIFY(QFile::rename(temp, path));
            QTRY_COMPARE_WITH_TIMEOUT(store.value(QStringLiteral("round")), QVariant(qint64(round)),
                                      5000);
        }
        QCOMPARE(spy.first().at(0).value<Reason>(), Reason::initialSyncChange);
        QCOMPARE(spy.last().at(0).value<Reason>(), Reason::serverChange);
    }

    void conflictCopiesAreIgnored()
    {
        QTemporaryDir dir;
        ManualClock clock;
        SharedKeyValueStore store(dir.filePath(SharedKeyValueStore::fileName), clock);
        QSignalSpy spy(&store, &SharedKeyValueStore::externallyChanged);
        // The copy lies in the store's own directory with content in the stored format, so its
        // name is what keeps it out.
        QFile copy(dir.filePath(QStringLiteral("shared-settings.sync-conflict-20261216-1.json")));
        QVERIFY(copy.open(QIODevice::WriteOnly));
        copy.write("{\"soundName\":{\"string\":\"Other\"}}");
        copy.close();
        QVERIFY(store.synchronize());
        QCOMPARE(spy.count(), 0);
        QVERIFY(!store.value(QStringLiteral("soundName")).isValid());
    }

    void sizeBoundRefusesWithQuotaViolation()
    {
        QTemporaryDir dir;
        ManualClock clock;
        SharedKeyValueStore store(dir.filePath(SharedKeyValueStore::fileName), clock);
        QSignalSpy spy(&store, &SharedKeyValueStore::externallyChanged);
        // The value alone takes up the whole bound, one byte for each x; key and syntax come on
        // top.
        const QString huge(int(SharedKeyValueStore::maximumBytes), u'x');
        QVERIFY(!store.setValue(QStringLiteral("big"), huge));
        // The refusal is announced during setValue() itself, before the clock moves, and leaves
        // the store usable for smaller values.
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.first().at(0).value<Reason>(), Reason::quotaViolationChange);
        QVERIFY(!store.value(QStringLiteral("big")).isValid());
        QVERIFY(store.setValue(QStringLiteral("small"), QStringLiteral("ok")));
    }
};

QTEST_GUILESS_MAIN(TestSharedKeyValueStore)
#include "tst_SharedKeyValueStore.moc"
