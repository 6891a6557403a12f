/*
 * Runs a MeetingStore against real files below an isolated home folder. Most tests place records
 * on disk with the helpers, let the store scan, save or delete, and then compare its list, its
 * change signal, its log lines and the files left behind. A scan reads the disk and sorts, while
 * saving and deleting change the disk and the list together. The watching tests need the event
 * loop to run, because folder changes reach the store only as events. Each test gets its own home
 * and log, made in init() and dropped in cleanup().
 */
#include "assistant/TriggerJournal.h"
#include "base/Uuid.h"
#include "meetings/MeetingStore.h"
#include "platform/paths/DataFolders.h"
#include "support/IsolatedHome.h"
#include "support/LogCapture.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <sys/stat.h>

using namespace quenrow;
using namespace quenrow::test;

namespace {

// Every call makes a new id, so records with equal starts and titles are still different meetings.
// Starts are given in whole seconds, which the record keeps exactly.
Meeting makeMeeting(const char *start, const QString &title = QStringLiteral("Sync"))
{
    Meeting meeting;
    meeting.id = Uuid::create();
    meeting.title = title;
    meeting.startedAt = QDateTime::fromString(QString::fromLatin1(start), Qt::ISODate);
    return meeting;
}

// Creates missing parent folders and replaces an existing file. The file closes on return, so the
// bytes are there for the next reader. A failed QVERIFY in here marks the test as failed but
// returns only from this helper.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// A file that cannot be opened reads as empty, so only a comparison with non-empty content also
// proves that the file exists.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Writes a record into a folder of the recordings folder, named after its id
// unless another name is given.
QString placeRecord(const Meeting &meeting, const QString &folder = {})
{
    const QString path = DataFolders::recordingsRoot() + u'/'
        + (folder.isEmpty() ? Uuid::toString(meeting.id) : folder);
    // Goes straight to disk past the store, which learns of the record only through a rescan. The
    // path returned is that of the folder, not of the record.
    writeFile(path + QStringLiteral("/meeting.json"), meeting.encoded());
    return path;
}

// Keeps the order of the list, so comparing titles checks the sorting as well.
QStringList titles(const QList<Meeting> &meetings)
{
    QStringList result;
    for (const Meeting &meeting : meetings)
        result << meeting.title;
    return result;
}

// inotify queues events as the change happens, so a few passes of the event loop
// deliver whatever the change caused.
void settle()
{
    // processEvents() returns when nothing is pending and does not wait for more. That suits
    // checks that something did not happen, where there is no condition to wait for.
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

} // namespace

class TestMeetingStore : public QObject
{
    Q_OBJECT

    std::unique_ptr<IsolatedHome> m_home;
    // Made anew for each test, so the lines counted in it belong to the running test alone.
    std::unique_ptr<LogCapture> m_log;

    // The callback gets the id of a deleted meeting and clears its journal entries. The real
    // TriggerJournal is used, so the delete test can look at the journal files themselves.
    std::unique_ptr<MeetingStore> makeStore()
    {
        return std::make_unique<MeetingStore>(
            [](const QUuid &id) { TriggerJournal::deleteEntries(id); });
    }

    // Counts scans by their log line, each match adding 1. Rewording that message in the store
    // would leave this at 0.
    int rescans() const
    {
        int count = 0;
        for (const QString &line : m_log->messages(QStringLiteral("MeetingStore")))
            count += line.startsWith(QStringLiteral("Rescanned meeting index: "));
        return count;
    }

private Q_SLOTS:
    void init()
    {
        // The home comes first, so that the data folders already lie inside it when a test starts
        // writing. Stores are locals of the tests and are gone before cleanup() takes the home
        // away.
        m_home = std::make_unique<IsolatedHome>();
        m_log = std::make_unique<LogCapture>();
    }

    void cleanup()
    {
        m_log.reset();
        m_home.reset();
    }

    // Of all that is placed here, three records are listed. The folder's name need not be the id,
    // as "renamed by hand" shows, but the valid record in the hidden folder ".trash" is left out.
    void rescanListsReadableRecordsNewestFirst()
    {
        placeRecord(makeMeeting("2026-03-02T09:00:00Z", QStringLiteral("Monday")));
        placeRecord(makeMeeting("2026-03-04T09:00:00Z", QStringLiteral("Wednesday")));
        placeRecord(makeMeeting("2026-03-03T09:00:00Z", QStringLiteral("Tuesday")),
                    QStringLiteral("renamed by hand"));
        placeRecord(makeMeeting("2026-03-05T09:00:00Z", QStringLiteral("Hidden")),
                    QStringLiteral(".trash"));
        const QString root = DataFolders::recordingsRoot();
        // Three ways to be unreadable: JSON cut short, a document that is an array, and no bytes
        // at all.
        const QMap<QString, QByteArray> broken {
            {QStringLiteral("corrupt"), QByteArray("{\"id\": \"0A1B")},
            {QStringLiteral("wrong shape"), QByteArray("[1, 2, 3]")},
            {QStringLiteral("empty"), QByteArray()},
        };
        for (auto it = broken.begin(); it != broken.end(); ++it)
            writeFile(root + u'/' + it.key() + QStringLiteral("/meeting.json"), it.value());
        // A folder without a record and a plain file beside the folders must neither enter the
        // list nor stop the scan.
        QDir(root).mkpath(QStringLiteral("audio only"));
        writeFile(root + QStringLiteral("/audio only/mic.wav"), "RIFF");
        writeFile(root + QStringLiteral("/stray.txt"), "not a folder");

        auto store = makeStore();
        QSignalSpy changed(store.get(), &MeetingStore::meetingsChanged);
        store->rescan();

        QCOMPARE(titles(store->meetings()),
                 QStringList({QStringLiteral("Wednesday"), QStringLiteral("Tuesday"),
                              QStringLiteral("Monday")}));
        // One signal for the whole scan, not one per record.
        QCOMPARE(changed.count(), 1);
        QVERIFY(m_log->contains(QStringLiteral("MeetingStore"),
                                QStringLiteral("Rescanned meeting index: 3 meetings")));
        // Each bad record is named in the log and left exactly as it was.
        for (auto it = broken.begin(); it != broken.end(); ++it) {
            const QString path = root + u'/' + it.key() + QStringLiteral("/meeting.json");
            QCOMPARE(readFile(path), it.value());
            const QStringList lines = m_log->messages(QStringLiteral("MeetingStore"));
            QVERIFY2(std::any_of(lines.begin(), lines.end(),
                                 [&](const QString &line) {
                                     return line.startsWith(
                                         QStringLiteral("Skipping meeting record ") + path);
                                 }),
                     qPrintable(path));
        }

        // A rescan publishes also when nothing changed.
        store->rescan();
        QCOMPARE(changed.count(), 2);
    }

    void equalStartsKeepTheListingOrder_data()
    {
        QTest::addColumn<int>("count");
        QTest::newRow("few") << 6;
        // With many records the reads may finish in any order; the result must not depend on which
        // finishes first.
        QTest::newRow("enough to be read in parallel") << 300;
    }

    // Records with equal starts must come out in the order the file system lists their folders, so
    // sorting may not swap equals. The expected order is read from an unsorted listing of the
    // same, unchanged folder. "newest" starts a day later and comes first wherever the listing has
    // it.
    void equalStartsKeepTheListingOrder()
    {
        QFETCH(int, count);
        for (int i = 0; i < count; ++i)
            placeRecord(makeMeeting("2026-03-04T09:00:00Z", QString::number(i)));
        placeRecord(makeMeeting("2026-03-05T09:00:00Z", QStringLiteral("newest")));
        QStringList listing {QStringLiteral("newest")};
        const QString root = DataFolders::recordingsRoot();
        for (const QString &folder :
             QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted)) {
            const QString title =
                Meeting::decode(readFile(root + u'/' + folder + QStringLiteral("/meeting.json")))
                    .value()
                    .title;
            // "newest" already heads the list and would otherwise be expected twice. The other
            // titles are numbers, so none can be mistaken for it.
            if (title != listing.first())
                listing << title;
        }
        auto store = makeStore();
        store->rescan();
        QCOMPARE(titles(store->meetings()), listing);
    }

    void oversizedRecordIsSkipped()
    {
        const Meeting meeting = makeMeeting("2026-03-04T09:00:00Z");
        const QString folder = placeRecord(meeting);
        QFile file(folder + QStringLiteral("/meeting.json"));
        // ReadWrite keeps the content, so the file still begins with a valid record and the added
        // bytes are zeros.
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.resize(64 * 1024 * 1024)); // sparse
        file.close();
        auto store = makeStore();
        store->rescan();
        QVERIFY(store->meetings().isEmpty());
    }

    // The newer meeting is saved first and the older one then goes in front of it, so the list is
    // out of date order until the rescan at the end.
    void saveWritesTheRecordAndUpdatesTheList()
    {
        auto store = makeStore();
        store->rescan();
        Meeting older = makeMeeting("2026-03-01T09:00:00Z", QStringLiteral("older"));
        Meeting newer = makeMeeting("2026-03-04T09:00:00Z", QStringLiteral("newer"));
        QSignalSpy changed(store.get(), &MeetingStore::meetingsChanged);

        QVERIFY(store->save(newer).ok());
        QVERIFY(store->save(older).ok());
        // Saving inserts at the front; only a rescan sorts.
        QCOMPARE(titles(store->meetings()),
                 QStringList({QStringLiteral("older"), QStringLiteral("newer")}));
        QCOMPARE(changed.count(), 2);
        QCOMPARE(readFile(older.metadataURL()), older.encoded());

        // Saving a known id replaces the entry where it stands: "renamed" stays second instead of
        // moving to the front.
        newer.title = QStringLiteral("renamed");
        newer.endedAt = newer.startedAt.addSecs(1800);
        QVERIFY(store->save(newer).ok());
        QCOMPARE(titles(store->meetings()),
                 QStringList({QStringLiteral("older"), QStringLiteral("renamed")}));
        QCOMPARE(store->meeting(newer.id), newer);
        QCOMPARE(readFile(newer.metadataURL()), newer.encoded());
        // An unknown id gives an empty optional, not a default meeting.
        QVERIFY(!store->meeting(Uuid::create()).has_value());

        store->rescan();
        QCOMPARE(titles(store->meetings()),
                 QStringList({QStringLiteral("renamed"), QStringLiteral("older")}));
    }

    // Saving can fail because of the record or because of the disk. Either way the list and the
    // file saved earlier must stay as they were.
    void failedSaveChangesNothing()
    {
        auto store = makeStore();
        Meeting meeting = makeMeeting("2026-03-04T09:00:00Z");
        QVERIFY(store->save(meeting).ok());
        const QByteArray before = readFile(meeting.metadataURL());

        // This sets the optional to an invalid date, which is not the same as leaving it unset: an
        // absent end is fine, an invalid one cannot be encoded.
        Meeting invalid = meeting;
        invalid.endedAt = QDateTime();
        const auto refused = store->save(invalid);
        QVERIFY(!refused.ok());
        QCOMPARE(refused.error().code, MeetingStoreError::invalidRecord);

        // A plain file where the meeting's folder should be.
        Meeting blocked = makeMeeting("2026-03-05T09:00:00Z");
        // The folder cannot be created while a plain file has its name, so the save fails before
        // there is any place to write the record.
        writeFile(DataFolders::recordingsRoot() + u'/' + Uuid::toString(blocked.id), "x");
        const auto unavailable = store->save(blocked);
        QVERIFY(!unavailable.ok());
        QCOMPARE(unavailable.error().code, MeetingStoreError::folderUnavailable);

        QCOMPARE(store->meetings(), QList<Meeting>({meeting}));
        QCOMPARE(readFile(meeting.metadataURL()), before);
    }

    void deleteRemovesTheFolderAndOnlyItsJournalFiles()
    {
        const Meeting meeting = makeMeeting("2026-03-04T09:00:00Z", QStringLiteral("gone"));
        const Meeting other = makeMeeting("2026-03-03T09:00:00Z", QStringLiteral("kept"));
        const QString folder = placeRecord(meeting);
        writeFile(folder + QStringLiteral("/mic.wav"), "RIFF");
        placeRecord(other);
        // A copy of the record under another folder name: not listed, and not removed
        // with the meeting.
        const QString copy = placeRecord(meeting, QStringLiteral("copy"));

        const QString journal = DataFolders::responseAssistantJournalDirectory();
        const QString id = Uuid::toString(meeting.id);
        // The id may stand anywhere in the name and the extension does not matter: both a journal
        // entry and a text file go.
        const QStringList removed = {
            QStringLiteral("2026-03-04T09-05-07_") + id + QStringLiteral("_1A2B3C4D.json"),
            QStringLiteral("notes-") + id + QStringLiteral(".txt"),
        };
        // The match is case-sensitive, so the same id in lower case stays, as do the entries of
        // another meeting and of none.
        const QStringList kept = {
            QStringLiteral("2026-03-04T09-05-07_") + id.toLower()
                + QStringLiteral("_1A2B3C4D.json"),
            QStringLiteral("2026-03-04T09-05-07_") + Uuid::toString(other.id)
                + QStringLiteral("_1A2B3C4D.json"),
            QStringLiteral("2026-03-04T09-05-07_no-meeting_1A2B3C4D.json"),
        };
        for (const QString &name : removed + kept)
            writeFile(journal + u'/' + name, "{}");

        auto store = makeStore();
        store->rescan();
        // Three records are on disk, but the copy shares its id with the first, so two meetings
        // are listed.
        QCOMPARE(store->meetings().size(), 2);
        QSignalSpy changed(store.get(), &MeetingStore::meetingsChanged);
        QVERIFY(store->deleteMeeting(meeting).ok());

        QCOMPARE(changed.count(), 1);
        QCOMPARE(titles(store->meetings()), QStringList({QStringLiteral("kept")}));
        QVERIFY(!QFileInfo::exists(folder));
        QVERIFY(QFileInfo::exists(copy + QStringLiteral("/meeting.json")));
        QStringList left = QDir(journal).entryList(QDir::Files);
        // Both lists are sorted the same way, so only the set of names matters.
        left.sort();
        QStringList expected = kept;
        expected.sort();
        QCOMPARE(left, expected);

        // A folder that is already gone is no error.
        QVERIFY(store->deleteMeeting(meeting).ok());
        QVERIFY(!QFileInfo::exists(folder));
    }

    // The meeting's folder is a symbolic link here. Following it while deleting would empty a
    // folder outside the recordings.
    void deleteRemovesALinkNotItsTarget()
    {
        const Meeting meeting = makeMeeting("2026-03-04T09:00:00Z");
        const QString elsewhere = m_home->root() + QStringLiteral("/elsewhere");
        writeFile(elsewhere + QStringLiteral("/keep.txt"), "keep");
        const QString folder = DataFolders::recordingsRoot() + u'/' + Uuid::toString(meeting.id);
        QVERIFY(QFile::link(elsewhere, folder));

        auto store = makeStore();
        // No scan came before, so the list is empty; deleting works from the meeting passed in.
        QVERIFY(store->deleteMeeting(meeting).ok());
        // isSymLink() asks about the link itself. exists() would follow it and answer for the
        // target.
        QVERIFY(!QFileInfo(folder).isSymLink());
        QCOMPARE(readFile(elsewhere + QStringLiteral("/keep.txt")), QByteArray("keep"));
    }

    void copiesOfAMeetingFolderAreListedOnce_data()
    {
        QTest::addColumn<bool>("withOwnFolder");
        QTest::newRow("the folder named after the id wins") << true;
        QTest::newRow("copies only: the first listed wins") << false;
    }

    // All the folders hold the same id, and one is kept. With a folder named after the id the
    // winner is known; with copies only, it depends on the order in which the file system lists
    // them.
    void copiesOfAMeetingFolderAreListedOnce()
    {
        QFETCH(bool, withOwnFolder);
        Meeting meeting = makeMeeting("2026-03-04T09:00:00Z", QStringLiteral("original"));
        const QString root = DataFolders::recordingsRoot();
        QStringList folders;
        if (withOwnFolder)
            folders << placeRecord(meeting);
        meeting.title = QStringLiteral("copy");
        folders << placeRecord(meeting, QStringLiteral("A copy"))
                << placeRecord(meeting, QStringLiteral("z copy"));
        // Marks each folder, so the end of the test can tell which of them the deletion removed.
        for (const QString &folder : std::as_const(folders))
            writeFile(folder + QStringLiteral("/mic.wav"), "RIFF");

        auto store = makeStore();
        store->rescan();
        QCOMPARE(store->meetings().size(), 1);
        QCOMPARE(store->meetings().first().id, meeting.id);
        if (withOwnFolder)
            QCOMPARE(store->meetings().first().title, QStringLiteral("original"));
        // Every other folder is named once in the log, the kept one never.
        const QStringList skipped =
            m_log->messages(QStringLiteral("MeetingStore"))
                .filter(QStringLiteral("a copy of meeting ") + Uuid::toString(meeting.id));
        QCOMPARE(skipped.size(), folders.size() - 1);
        // The kept folder is found from the log as the one without a skip line, because among mere
        // copies the test cannot know the winner beforehand.
        QString kept;
        for (const QString &folder : std::as_const(folders)) {
            if (skipped.filter(folder + QStringLiteral("/meeting.json")).isEmpty())
                kept = folder;
        }
        QVERIFY(!kept.isEmpty());
        QVERIFY(!withOwnFolder || kept == folders.first());

        // Deleting the meeting removes the folder its record was read from, nothing else.
        QVERIFY(store->deleteMeeting(store->meetings().first()).ok());
        for (const QString &folder : std::as_const(folders))
            QCOMPARE(QFileInfo::exists(folder + QStringLiteral("/mic.wav")), folder != kept);
        QVERIFY(store->meetings().isEmpty());
    }

    void plantedRecordIsSkipped_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("FIFO") << QStringLiteral("fifo");
        QTest::newRow("link to a record outside") << QStringLiteral("link");
        QTest::newRow("folder") << QStringLiteral("folder");
        QTest::newRow("300 MB") << QStringLiteral("huge");
    }

    // In each case something other than an ordinary small file sits where the record should be.
    // The scan has to pass over it, name it in the log and still finish.
    void plantedRecordIsSkipped()
    {
        QFETCH(QString, kind);
        const Meeting meeting = makeMeeting("2026-03-04T09:00:00Z");
        // A valid record, so a scan that followed the link would list it and fail the test.
        const QString outside = m_home->root() + QStringLiteral("/outside.json");
        writeFile(outside, meeting.encoded());
        const QString folder = DataFolders::recordingsRoot() + QStringLiteral("/planted");
        QVERIFY(QDir().mkpath(folder));
        const QString path = folder + QStringLiteral("/meeting.json");
        if (kind == QStringLiteral("fifo")) {
            // Opening a FIFO for reading normally blocks until someone opens it for writing.
            // Nobody does here, so a scan that simply opened the path would hang.
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else if (kind == QStringLiteral("link")) {
            QVERIFY(QFile::link(outside, path));
        } else if (kind == QStringLiteral("folder")) {
            QVERIFY(QDir().mkpath(path));
        } else {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.resize(300 * 1024 * 1024)); // sparse
        }
        auto store = makeStore();
        store->rescan();
        QVERIFY(store->meetings().isEmpty());
        QVERIFY(!m_log->messages(QStringLiteral("MeetingStore"))
                     .filter(QStringLiteral("Skipping meeting record ") + path)
                     .isEmpty());
        QCOMPARE(readFile(outside), meeting.encoded());
    }

    // After the first scan the test never calls rescan() again, so what the list shows later must
    // come from the watch. QTRY_COMPARE keeps the event loop running until the lists match or its
    // time is up.
    void watchSeesFoldersComeAndGo()
    {
        auto store = makeStore();
        store->rescan();
        store->startWatching();
        const QString root = DataFolders::recordingsRoot();

        // A meeting folder moved in whole.
        const Meeting moved = makeMeeting("2026-03-04T09:00:00Z", QStringLiteral("moved in"));
        // The folder is filled outside and then renamed into place, so its record is already there
        // when the root folder changes.
        const QString outside = m_home->root() + QStringLiteral("/outside");
        writeFile(outside + QStringLiteral("/meeting.json"), moved.encoded());
        QVERIFY(QDir().rename(outside, root + QStringLiteral("/from outside")));
        QTRY_COMPARE(titles(store->meetings()), QStringList({QStringLiteral("moved in")}));
        QVERIFY(m_log->contains(QStringLiteral("MeetingStore"),
                                QStringLiteral("Rescanned meeting index: 1 meetings")));

        // A copy: the folder appears first, its files after the rescan that saw it.
        const Meeting copied = makeMeeting("2026-03-05T09:00:00Z", QStringLiteral("copied"));
        QVERIFY(QDir(root).mkdir(QStringLiteral("copying")));
        // Lets the store handle the new, still empty folder before the files arrive. It is not
        // listed, so the size stays 1.
        settle();
        QCOMPARE(store->meetings().size(), 1);
        // These files appear inside the new folder and change nothing in the root folder itself,
        // yet the record has to be noticed.
        writeFile(root + QStringLiteral("/copying/mic.wav"), "RIFF");
        writeFile(root + QStringLiteral("/copying/meeting.json"), copied.encoded());
        QTRY_COMPARE(titles(store->meetings()),
                     QStringList({QStringLiteral("copied"), QStringLiteral("moved in")}));

        // Renamed and removed folders.
        QVERIFY(QDir(root).rename(QStringLiteral("copying"), QStringLiteral("copied")));
        QTRY_VERIFY(rescans() >= 4);
        QCOMPARE(store->meetings().size(), 2);
        QVERIFY(QDir(root + QStringLiteral("/from outside")).removeRecursively());
        QTRY_COMPARE(titles(store->meetings()), QStringList({QStringLiteral("copied")}));
    }

    // Recording writes many files into a meeting's folder, and a full scan for each would be
    // wasteful. Neither plain files nor the store's own save may cause one.
    void filesInsideAMeetingFolderDoNotRescan()
    {
        auto store = makeStore();
        const Meeting meeting = makeMeeting("2026-03-04T09:00:00Z");
        QVERIFY(store->save(meeting).ok());
        store->rescan();
        store->startWatching();
        settle();
        const int before = rescans();

        const QString folder = meeting.directory();
        writeFile(folder + QStringLiteral("/mic.wav"), QByteArray(4096, '\0'));
        writeFile(folder + QStringLiteral("/transcript.json"), "{}");
        Meeting updated = meeting;
        updated.endedAt = meeting.startedAt.addSecs(60);
        QVERIFY(store->save(updated).ok());
        // Gives an unwanted rescan the chance to happen before the count is compared. The updated
        // meeting is in the list all the same, because save() put it there.
        settle();
        QCOMPARE(rescans(), before);
        QCOMPARE(store->meetings(), QList<Meeting>({updated}));
    }

    void watchFollowsARecreatedRecordingsFolder_data()
    {
        QTest::addColumn<bool>("moveAway");
        QTest::newRow("deleted") << false;
        QTest::newRow("moved away") << true;
    }

    void watchFollowsARecreatedRecordingsFolder()
    {
        QFETCH(bool, moveAway);
        placeRecord(makeMeeting("2026-03-04T09:00:00Z", QStringLiteral("before")));
        auto store = makeStore();
        store->rescan();
        store->startWatching();
        QCOMPARE(store->meetings().size(), 1);

        const QString root = DataFolders::recordingsRoot();
        // A deleted folder takes its inotify watch with it, but a moved one keeps it under the new
        // path. In that case the store must let go of the old folder and watch the new one.
        if (moveAway)
            QVERIFY(QDir().rename(root, m_home->root() + QStringLiteral("/old recordings")));
        else
            QVERIFY(QDir(root).removeRecursively());
        QTRY_VERIFY(store->meetings().isEmpty());
        // The test has not made the folder again itself, so this shows that the store's reaction
        // did.
        QVERIFY(QFileInfo(root).isDir());

        // New recordings in the re-created folder are still seen.
        placeRecord(makeMeeting("2026-03-05T09:00:00Z", QStringLiteral("after")));
        QTRY_COMPARE(titles(store->meetings()), QStringList({QStringLiteral("after")}));
    }

    void startWatchingFailureIsLogged()
    {
        // A plain file takes the name of the recordings folder, so the folder can be neither
        // created nor watched. The scan must cope too and give an empty list.
        writeFile(DataFolders::supportDirectory() + QStringLiteral("/recordings"), "x");
        auto store = makeStore();
        store->rescan();
        QVERIFY(store->meetings().isEmpty());
        store->startWatching();
        const QStringList lines = m_log->messages(QStringLiteral("MeetingStore"));
        QVERIFY(std::any_of(lines.begin(), lines.end(), [](const QString &line) {
            return line.startsWith(QStringLiteral("startWatching failed: "));
        }));

        // Once the folder can be made, a later call opens the watch.
        QVERIFY(QFile::remove(DataFolders::supportDirectory() + QStringLiteral("/recordings")));
        store->startWatching();
        // Placed after the watch has opened and with no rescan() call behind it, so only the watch
        // can bring it into the list.
        placeRecord(makeMeeting("2026-03-05T09:00:00Z", QStringLiteral("later")));
        QTRY_COMPARE(titles(store->meetings()), QStringList({QStringLiteral("later")}));
    }
};

QTEST_GUILESS_MAIN(TestMeetingStore)
#include "tst_MeetingStore.moc"
