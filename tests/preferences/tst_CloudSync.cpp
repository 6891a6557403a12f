/*
 * Checks how settings travel between computers that share one file. A change in one computer's
 * defaults is pushed to its store and from there to the shared file; the other store notices the
 * file and names the changed keys, and its sync copies those into its own defaults. Only keys on
 * the fixed list may take part, and a missing or unreadable shared value must not cost a local
 * one. Both sides work through the event loop, so cases call start() first and then wait for
 * results.
 */
#include "platform/defaults/UserDefaults.h"
#include "platform/sharedkv/SharedKeyValueStore.h"
#include "preferences/CloudSync.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace quenrow;

namespace {

// One computer: its own user defaults, and the shared file every computer uses.
struct Computer
{
    // The name selects the defaults file only. Computers made in one folder get the same shared
    // file, which is what links them.
    Computer(const QString &folder, const QString &name)
        : defaults(folder + u'/' + name + QStringLiteral("-defaults.json"))
        , store(folder + u'/' + SharedKeyValueStore::fileName)
        , sync(defaults, store)
    { }
    // Declaration order matters: sync is built from the other two, so it must come after them, and
    // it is destroyed before them.
    UserDefaults defaults;
    SharedKeyValueStore store;
    CloudSync sync;
};

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

const QString soundName = QStringLiteral("soundName");

} // namespace

class TestCloudSync : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void fixedKeyList()
    {
        // A pinned count: adding or removing a synced key means changing this number on purpose.
        QCOMPARE(CloudSync::syncedKeys.size(), 62);
        QCOMPARE(CloudSync::syncedKeys.first(), QStringLiteral("leadTimeSeconds"));
        QCOMPARE(CloudSync::syncedKeys.last(), QStringLiteral("responseAssistantPanelMaterial"));
        // Settings that must stay on the computer where they were made.
        for (const char *local :
             {"enabledCalendarIDs", "enabledReminderListIDs", "calendarLeadTimes",
              "didCompleteOnboarding", "preMeetingShortcutName", "launchAtLogin"})
            QVERIFY(!CloudSync::syncedKeys.contains(QString::fromLatin1(local)));
    }

    void changeTravelsToTheOtherComputerOnly()
    {
        // Declared before the computers, so the folder is removed only after both have let go of
        // their files.
        QTemporaryDir dir;
        Computer a(dir.path(), QStringLiteral("a"));
        Computer b(dir.path(), QStringLiteral("b"));
        a.sync.start();
        b.sync.start();

        a.defaults.setValue(soundName, QStringLiteral("Glass"));
        // Set before the wait, so this key has every chance to travel along with soundName if it
        // were wrongly synced.
        a.defaults.setValue(QStringLiteral("enabledCalendarIDs"),
                            QStringList {QStringLiteral("x")});
        QTRY_COMPARE(a.store.value(soundName), QVariant(QStringLiteral("Glass")));

        // The other computer hears of it through its watch on the shared file.
        QTRY_COMPARE_WITH_TIMEOUT(b.defaults.value(soundName), QVariant(QStringLiteral("Glass")),
                                  5000);
        QVERIFY(!b.defaults.contains(QStringLiteral("enabledCalendarIDs")));
        const QByteArray shared = readAll(a.store.filePath());
        // Also shows that the file was read: readAll() returns empty bytes on failure, and the
        // next check alone would pass on those.
        QVERIFY(shared.contains("soundName"));
        QVERIFY(!shared.contains("enabledCalendarIDs"));
    }

    void remoteChangeCopiesOnlyTheNamedKeys_data()
    {
        QTest::addColumn<QStringList>("named");
        QTest::addColumn<bool>("soundCopied");
        QTest::addColumn<bool>("styleCopied");
        QTest::newRow("only soundName") << QStringList {soundName} << true << false;
        // Named by the change and present in the store, yet not on the fixed list, so it must not
        // be copied.
        QTest::newRow("outside the list")
            << QStringList {QStringLiteral("steeringPresets")} << false << false;
        // Passes the complete list of synced keys, not an empty one, so both settings are copied.
        QTest::newRow("no keys named: all") << CloudSync::syncedKeys << true << true;
    }

    void remoteChangeCopiesOnlyTheNamedKeys()
    {
        QFETCH(QStringList, named);
        QFETCH(bool, soundCopied);
        QFETCH(bool, styleCopied);
        QTemporaryDir dir;
        Computer a(dir.path(), QStringLiteral("a"));
        a.sync.start();
        a.defaults.setValue(soundName, QStringLiteral("Ping"));
        a.defaults.setValue(QStringLiteral("alertStyle"), QStringLiteral("minimal"));
        // The push of the local values must be over first, or it could still replace the values
        // written to the store below.
        QTRY_VERIFY(a.store.value(QStringLiteral("alertStyle")).isValid());

        // Another computer's store differs in two keys; its change names `named`.
        SharedKeyValueStore &store = a.store;
        QSignalSpy spy(&store, &SharedKeyValueStore::externallyChanged);
        // Written straight to the store, past the defaults, as if the values had come from another
        // computer.
        QVERIFY(store.setValue(soundName, QStringLiteral("Glass")));
        QVERIFY(store.setValue(QStringLiteral("alertStyle"), QStringLiteral("bold")));
        QVERIFY(store.setValue(QStringLiteral("steeringPresets"), QStringLiteral("[]")));
        QVERIFY(store.synchronize());
        // Emitted by hand so that the case decides which keys are named, whatever really differs.
        Q_EMIT store.externallyChanged(SharedKeyValueStore::ChangeReason::serverChange, named);
        QTest::qWait(0);
        QCoreApplication::processEvents();

        // With only soundName named, the sound becomes "Glass" while the style stays "minimal",
        // although the store holds "bold".
        QCOMPARE(a.defaults.value(soundName).toString(),
                 soundCopied ? QStringLiteral("Glass") : QStringLiteral("Ping"));
        QCOMPARE(a.defaults.value(QStringLiteral("alertStyle")).toString(),
                 styleCopied ? QStringLiteral("bold") : QStringLiteral("minimal"));
        QVERIFY(!a.defaults.contains(QStringLiteral("steeringPresets")));
    }

    void equalValuesAreWrittenInNeitherDirection()
    {
        QTemporaryDir dir;
        Computer a(dir.path(), QStringLiteral("a"));
        a.sync.start();
        a.defaults.setValue(soundName, QStringLiteral("Glass"));
        QTRY_VERIFY(a.store.value(soundName).isValid());
        QTRY_VERIFY(QFile::exists(a.store.filePath()));
        const QDateTime written = QFileInfo(a.store.filePath()).lastModified();

        // Starts after soundName was set and pushed, so it counts only what follows.
        QSignalSpy localWrites(&a.defaults, &UserDefaults::changed);
        // Another setting changes; the push pass finds soundName equal.
        QTest::qWait(20);
        a.defaults.setValue(QStringLiteral("showAttendees"), true);
        QTRY_VERIFY(a.store.value(QStringLiteral("showAttendees")).isValid());
        QCOMPARE(localWrites.count(), 1); // only our own assignment, no copy back
        QVERIFY(QFileInfo(a.store.filePath()).lastModified() >= written);
        QVERIFY(readAll(a.store.filePath()).contains("showAttendees"));
    }

    void freshSharedFileNeverWipesLocalChoices()
    {
        QTemporaryDir dir;
        {
            // The name is the one Computer builds for "a". The inner scope ends this object before
            // Computer opens the same file.
            UserDefaults defaults(dir.filePath(QStringLiteral("a-defaults.json")));
            defaults.setValue(soundName, QStringLiteral("Glass"));
            defaults.setValue(QStringLiteral("wrapUpMinutes"), 3);
        }
        QFile empty(dir.filePath(SharedKeyValueStore::fileName));
        QVERIFY(empty.open(QIODevice::WriteOnly));
        // A valid shared file that holds no keys: at the start, a missing key must not be taken
        // for a removal.
        empty.write("{}\n");
        empty.close();

        Computer a(dir.path(), QStringLiteral("a"));
        a.sync.start();
        QCOMPARE(a.defaults.value(soundName).toString(), QStringLiteral("Glass"));
        QCOMPARE(a.defaults.value(QStringLiteral("wrapUpMinutes")).toLongLong(), 3);
        // The next local change fills the shared file with what this computer holds.
        a.defaults.setValue(QStringLiteral("showAttendees"), true);
        // The push covers every synced setting that differs, not just the one that changed, so
        // soundName goes along with showAttendees.
        QTRY_COMPARE(a.store.value(soundName).toString(), QStringLiteral("Glass"));
    }

    void settingToNoneRemovesTheSharedKey()
    {
        QTemporaryDir dir;
        Computer a(dir.path(), QStringLiteral("a"));
        a.sync.start();
        const QString origin = QStringLiteral("responseAssistantPanelOriginX");
        a.defaults.setValue(origin, 120.5);
        QTRY_COMPARE(a.store.value(origin), QVariant(120.5));
        // A removal made here does travel, unlike a key that is merely missing from the shared
        // file at the start.
        a.defaults.remove(origin);
        QTRY_VERIFY(!a.store.value(origin).isValid());
        // Waited for apart from the store's own value, as the file may be written after it.
        QTRY_VERIFY(!readAll(a.store.filePath()).contains("responseAssistantPanelOriginX"));
    }

    void unreadableSharedFileChangesNothing()
    {
        QTemporaryDir dir;
        {
            // Written and released before Computer opens the file, as in
            // freshSharedFileNeverWipesLocalChoices().
            UserDefaults defaults(dir.filePath(QStringLiteral("a-defaults.json")));
            defaults.setValue(soundName, QStringLiteral("Glass"));
        }
        QFile broken(dir.filePath(SharedKeyValueStore::fileName));
        QVERIFY(broken.open(QIODevice::WriteOnly));
        // Cut off inside a string, so the JSON cannot be parsed; neither the fragment "Ba" nor an
        // empty value may replace "Glass".
        broken.write("{\"soundName\": {\"string\": \"Ba");
        broken.close();
        Computer a(dir.path(), QStringLiteral("a"));
        a.sync.start();
        QCOMPARE(a.defaults.value(soundName).toString(), QStringLiteral("Glass"));
    }
};

QTEST_GUILESS_MAIN(TestCloudSync)
#include "tst_CloudSync.moc"
