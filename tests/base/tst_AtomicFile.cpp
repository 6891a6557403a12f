// Files the app replaces and reads back in its own folders, where the disk may be full
// and anything may have been planted in place of a file.

#include "FileSizeLimit.h"
#include "IsolatedHome.h"
#include "LogCapture.h"
#include "base/AtomicFile.h"
#include "meetings/MeetingStore.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/paths/DataFolders.h"
#include "transcription/MeetingTranscript.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace quenrow;
using namespace quenrow::test;

namespace {

// The marker keeps a file that can't be opened from comparing equal to an empty one.
QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Hidden and system entries are listed too, so a dot-named temporary file or a FIFO left in the
// folder shows up in a comparison.
QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                  | QDir::NoDotAndDotDot);
}

// The id and start time are fixed, so each call names the same meeting folder and only the notes
// differ.
Meeting meetingWithNotes(const QString &notes)
{
    Meeting meeting;
    meeting.id = QUuid::fromString(QStringLiteral("0C1B2A39-4857-4665-8473-9281A0B1C2D3"));
    meeting.title = QStringLiteral("Planning");
    meeting.startedAt = QDateTime(QDate(2026, 5, 4), QTime(9, 30), Qt::UTC);
    meeting.notes = notes;
    return meeting;
}

// The engine name is the free text here, as the notes are for a meeting: the test puts its short
// or oversized content there.
MeetingTranscript transcriptFor(const QString &engine)
{
    MeetingTranscript transcript;
    transcript.meetingId = meetingWithNotes({}).id;
    transcript.startedAt = meetingWithNotes({}).startedAt;
    transcript.endedAt = transcript.startedAt.addSecs(60);
    transcript.engine = engine;
    return transcript;
}

// Saves through a real caller; true when the caller reported success.
using Save = std::function<bool(const QString &content)>;
// Where a row's file lies, given its name.
using PathOf = std::function<QString(const QString &name)>;

// mkfifo returns 0 on success. The encoded name is a temporary, but it lives until the call has
// returned.
bool makeFifo(const QString &path)
{
    return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
}

} // namespace

// QTest columns and QFETCH carry values as QVariant, which needs these types registered as
// metatypes.
Q_DECLARE_METATYPE(Save)
Q_DECLARE_METATYPE(PathOf)
Q_DECLARE_METATYPE(quenrow::AtomicFileError)

class TestAtomicFile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each row pairs a function that finds the file with one that saves it through a real caller.
    // For the first two rows the tag is also the file's name, so renaming a tag changes the path
    // that is checked.
    void fullDiskKeepsTheOldFile_data()
    {
        QTest::addColumn<PathOf>("file");
        QTest::addColumn<Save>("save");
        const PathOf inMeetingFolder = [](const QString &name) {
            return DataFolders::recordingsDirectory(meetingWithNotes({}).id) + u'/' + name;
        };
        QTest::newRow("meeting.json") << inMeetingFolder << Save([](const QString &notes) {
            MeetingStore store({});
            return store.save(meetingWithNotes(notes)).ok();
        });
        QTest::newRow("transcript.json") << inMeetingFolder << Save([](const QString &engine) {
            return transcriptFor(engine)
                .write(DataFolders::recordingsDirectory(meetingWithNotes({}).id)
                       + QStringLiteral("/transcript.json"))
                .ok();
        });
        // Its failure is a log line: the setter has already stored the value in memory.
        QTest::newRow("defaults.json")
            << PathOf([](const QString &) { return UserDefaults::standardFilePath(); })
            << Save([](const QString &value) {
                   // The capture must exist before the save, or the failure line would be missed.
                   // No matching line counts as success.
                   test::LogCapture log;
                   UserDefaults defaults(UserDefaults::standardFilePath());
                   defaults.setValue(QStringLiteral("note"), value);
                   return log.messages(QStringLiteral("UserDefaults"))
                       .filter(QStringLiteral("Could not save"))
                       .isEmpty();
               });
    }

    void fullDiskKeepsTheOldFile()
    {
        QFETCH(PathOf, file);
        QFETCH(Save, save);
        test::IsolatedHome home;
        // The row holds a function rather than a ready path, so the path is worked out here, after
        // the isolated home has been set up.
        const QString path = file(QString::fromLatin1(QTest::currentDataTag()));
        QVERIFY(save(QStringLiteral("before")));
        const QByteArray before = contentOf(path);
        QVERIFY(before.contains("before"));
        // Taken after the first save, so whatever that save creates in the folder is already part
        // of the list.
        const QStringList folderBefore = entriesOf(QFileInfo(path).path());

        bool saved = true;
        {
            // The limit leaves 64 bytes above the old size, while the new text alone has 8192
            // characters. An old file of 300 bytes, say, gives a limit of 364, so the write breaks
            // off partway. The block confines the limiter to this one save.
            FileSizeLimit full(rlim_t(before.size()) + 64);
            QVERIFY(full.ok());
            saved = save(QString(8192, u'x'));
        }
        QVERIFY(!saved);
        QCOMPARE(contentOf(path), before);
        // No temporary file is left beside it.
        QCOMPARE(entriesOf(QFileInfo(path).path()), folderBefore);
    }

    void writeReplacesAPlantedLinkNotItsTarget()
    {
        QTemporaryDir ours;
        QTemporaryDir outside;
        const QString victim = outside.filePath(QStringLiteral("victim"));
        QFile plant(victim);
        QVERIFY(plant.open(QIODevice::WriteOnly));
        plant.write("outside");
        plant.close();
        const QString path = ours.filePath(QStringLiteral("endpoint.json"));
        QVERIFY(QFile::link(victim, path));

        // The link itself is replaced by a plain file. Writing through it would have changed the
        // file in the other folder.
        QVERIFY(AtomicFile::write(path, "ours").ok());
        QCOMPARE(contentOf(victim), QByteArray("outside"));
        QVERIFY(!QFileInfo(path).isSymLink());
        QCOMPARE(contentOf(path), QByteArray("ours"));
    }

    void writeKeepsTheModeOfTheFileItReplaces()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("doc.json"));
        QVERIFY(AtomicFile::write(path, "first").ok());
        // Owner read and write plus group read, 0640, is set by hand so that the second write has
        // a particular mode to carry over to the new file.
        QVERIFY(
            QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
        QVERIFY(AtomicFile::write(path, "second").ok());
        // Qt also reports the current user's own rights as ReadUser and WriteUser. They are masked
        // out so that only the owner and group bits are compared.
        QCOMPARE(QFile::permissions(path) & ~(QFile::ReadUser | QFile::WriteUser),
                 QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
    }

    void writeFailsOnAFolderAtTheTarget()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("meeting.json"));
        // The folder has something in it, so the check below can tell that its content survived as
        // well.
        QVERIFY(QDir().mkpath(path + QStringLiteral("/inside")));
        const auto written = AtomicFile::write(path, "new");
        QVERIFY(!written);
        // A folder can't be replaced by renaming a file onto it, so the failure comes at the
        // commit, after the content was written elsewhere.
        QCOMPARE(written.error().code, AtomicFileError::commitFailed);
        QVERIFY(QFileInfo(path + QStringLiteral("/inside")).isDir());
        // The folder is the only entry, so the failed write has removed its temporary file.
        QCOMPARE(entriesOf(dir.path()), QStringList {QStringLiteral("meeting.json")});
    }

    // The read below has a limit of 1024 bytes. The last two rows exceed it, one hugely and one by
    // a single byte, and must give tooLarge rather than a shortened content.
    void readRefusesWhatIsNotAPlainFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<AtomicFileError>("code");
        QTest::newRow("missing") << QStringLiteral("missing") << AtomicFileError::missing;
        QTest::newRow("FIFO") << QStringLiteral("fifo") << AtomicFileError::notPlainFile;
        QTest::newRow("link to an outside file")
            << QStringLiteral("link") << AtomicFileError::notPlainFile;
        QTest::newRow("folder") << QStringLiteral("folder") << AtomicFileError::notPlainFile;
        QTest::newRow("300 MB") << QStringLiteral("huge") << AtomicFileError::tooLarge;
        QTest::newRow("one byte past the limit")
            << QStringLiteral("limit+1") << AtomicFileError::tooLarge;
    }

    void readRefusesWhatIsNotAPlainFile()
    {
        QFETCH(QString, kind);
        QFETCH(AtomicFileError, code);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("consumers.json"));
        QTemporaryDir outside;
        const QString victim = outside.filePath(QStringLiteral("secret"));
        // Creates the empty link target. Because it exists, the link row fails for being a link
        // and not for leading nowhere.
        QFile(victim).open(QIODevice::WriteOnly);
        if (kind == QStringLiteral("fifo"))
            QVERIFY(makeFifo(path));
        else if (kind == QStringLiteral("link"))
            QVERIFY(QFile::link(victim, path));
        else if (kind == QStringLiteral("folder"))
            QVERIFY(QDir().mkpath(path));
        else if (kind != QStringLiteral("missing")) {
            // Only the two size rows get here: 300 MB, or 1025 bytes, which is one past the limit.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // Sparse: no disk space, but the size a reader would see.
            QVERIFY(file.resize(kind == QStringLiteral("huge") ? 300 * 1024 * 1024 : 1025));
        }
        // A plain blocking open of a FIFO with no writer would wait forever, so in that row the
        // test also shows that read returns at all.
        const auto read = AtomicFile::read(path, 1024);
        QVERIFY(!read);
        QCOMPARE(read.error().code, code);
        QVERIFY(read.error().description().contains(path));
    }

    // The two ends of the accepted range. Together with the 1025-byte row above, they fix the
    // limit as inclusive.
    void readTakesAFileUpToTheLimit_data()
    {
        QTest::addColumn<int>("size");
        QTest::newRow("empty") << 0;
        QTest::newRow("at the limit") << 1024;
    }

    void readTakesAFileUpToTheLimit()
    {
        QFETCH(int, size);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("doc.json"));
        const QByteArray content(size, 'a');
        QVERIFY(AtomicFile::write(path, content).ok());
        const auto read = AtomicFile::read(path, 1024);
        // For the empty file this must still be true: success is told apart from failure by the
        // result, not by whether there is content.
        QVERIFY(read);
        QCOMPARE(read.value(), content);
    }
};

QTEST_GUILESS_MAIN(TestAtomicFile)
#include "tst_AtomicFile.moc"
