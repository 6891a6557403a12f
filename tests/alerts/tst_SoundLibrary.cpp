/*
 * Exercises the folder of custom sounds on real files: where it is, what it lists, and how sounds
 * are imported and deleted. Each test creates an IsolatedHome before it asks for the sounds
 * folder, since the folder's path follows that home's data folder. The failure tests first store a
 * known sound, then check the error code and read the sound back, so a failed operation must also
 * leave the existing files as they were.
 */
#include "FileSizeLimit.h"
#include "IsolatedHome.h"
#include "alerts/SoundLibrary.h"

#include <QDir>
#include <QFile>
#include <QTest>

using namespace quenrow;
using namespace quenrow::test;

namespace {

// Creates the parent folders first and replaces any earlier content. The file is closed when the
// function returns, so the next step sees all the bytes. A failed check ends only this helper: the
// failure is recorded, but the calling test goes on by default.
void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(content), content.size());
}

// The marker for a file that cannot be opened keeps a lost sound apart from one that was emptied,
// and it shows up in the failure message.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Hidden entries are included so that a temporary copy left behind under a name with a leading dot
// would also be seen.
QStringList allEntries(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                               | QDir::NoDotAndDotDot);
}

} // namespace

class TestSoundLibrary : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void folderIsInTheUsersDataFolderAndCreatedOnRead()
    {
        IsolatedHome home;
        const QString expected = home.dataHome() + QStringLiteral("/Quenrow/Sounds");
        // This has to come before the first call to customSoundsDir(), to show that the call
        // itself creates the folder.
        QVERIFY(!QFileInfo::exists(expected));
        QCOMPARE(SoundLibrary::customSoundsDir(), expected);
        QVERIFY(QFileInfo(expected).isDir());
    }

    void listingKeepsSupportedFilesInCharacterOrder()
    {
        IsolatedHome home;
        const QString dir = SoundLibrary::customSoundsDir();
        // The names mix upper and lower case extensions with three that must drop out:
        // "notes.txt", "README" without an extension, and "mute.ogg.txt", where only the last
        // extension counts.
        for (const char *name : {"bell.wav", "Alarm.WAV", "notes.txt", "drum.mp3", "Zither.aiff",
                                 "echo.M4A", "flute.caf", "gong.aif", "README", "_under.wav",
                                 "harp.ogg", "horn.oga", "Kazoo.opus", "lute.FLAC", "mute.ogg.txt"})
            writeFile(dir + u'/' + QLatin1String(name), "x");
        // A folder must stay out of the list even when its name ends in a supported extension.
        QDir(dir).mkdir(QStringLiteral("folder.wav"));

        // Order goes by character code: capitals come first, then the underscore, then small
        // letters, so "Zither.aiff" precedes "_under.wav" and "bell.wav". A sort that ignored case
        // would put "bell.wav" second.
        QCOMPARE(SoundLibrary::customSoundFilenames(),
                 QStringList({"Alarm.WAV", "Kazoo.opus", "Zither.aiff", "_under.wav", "bell.wav",
                              "drum.mp3", "echo.M4A", "flute.caf", "gong.aif", "harp.ogg",
                              "horn.oga", "lute.FLAC"}));
    }

    void unreadableFolderListsNothing()
    {
        IsolatedHome home;
        // A plain file takes the folder's place, so the folder can be neither created nor read.
        // Unlike removed permissions, this also works when the tests run as root.
        writeFile(home.dataHome() + QStringLiteral("/Quenrow/Sounds"), "not a folder");
        QCOMPARE(SoundLibrary::customSoundFilenames(), QStringList());
    }

    void importCopiesUnderTheSourceName()
    {
        IsolatedHome home;
        const QString source = home.root() + QStringLiteral("/Downloads/Chime.wav");
        writeFile(source, "first");
        const auto imported = SoundLibrary::importSound(source);
        QVERIFY(imported.ok());
        QCOMPARE(imported.value(), QStringLiteral("Chime.wav"));
        QCOMPARE(readFile(SoundLibrary::customSoundsDir() + QStringLiteral("/Chime.wav")),
                 QByteArray("first"));
        // The source must still be there afterwards: an import copies and does not move.
        QCOMPARE(readFile(source), QByteArray("first"));

        // The same name again replaces the stored sound.
        writeFile(source, "second");
        QCOMPARE(SoundLibrary::importSound(source).value(), QStringLiteral("Chime.wav"));
        QCOMPARE(readFile(SoundLibrary::customSoundsDir() + QStringLiteral("/Chime.wav")),
                 QByteArray("second"));
        // A single entry shows that the second import neither added a numbered copy nor left a
        // temporary file.
        QCOMPARE(allEntries(SoundLibrary::customSoundsDir()), QStringList {"Chime.wav"});
    }

    void importingTheStoredFileKeepsIt_data()
    {
        QTest::addColumn<bool>("throughLink");
        QTest::newRow("the stored file itself") << false;
        QTest::newRow("a link to the stored file") << true;
    }

    void importingTheStoredFileKeepsIt()
    {
        QFETCH(bool, throughLink);
        IsolatedHome home;
        // Source and destination are the same file here. An import that removed the old sound
        // before copying would destroy the only copy.
        const QString stored = SoundLibrary::customSoundsDir() + QStringLiteral("/Chime.wav");
        writeFile(stored, "tone");
        QString source = stored;
        if (throughLink) {
            // The link has the same file name, so the import again targets the stored file, but
            // its path differs. Comparing the two paths as text would not reveal that they are one
            // file.
            source = home.root() + QStringLiteral("/Chime.wav");
            QVERIFY(QFile::link(stored, source));
        }

        const auto imported = SoundLibrary::importSound(source);
        QVERIFY(imported.ok());
        QCOMPARE(imported.value(), QStringLiteral("Chime.wav"));
        QCOMPARE(readFile(stored), QByteArray("tone"));
    }

    void failedImportKeepsTheStoredSound()
    {
        IsolatedHome home;
        const QString stored = SoundLibrary::customSoundsDir() + QStringLiteral("/Chime.wav");
        writeFile(stored, "tone");

        // The "gone" folder is never created, so the source cannot be opened. Its file name
        // matches the stored sound, which would be lost if the import cleared the destination
        // before reading the source.
        const auto imported =
            SoundLibrary::importSound(home.root() + QStringLiteral("/gone/Chime.wav"));
        QVERIFY(!imported.ok());
        QCOMPARE(imported.error().code, SoundLibraryError::sourceUnreadable);
        QVERIFY(!imported.error().description().isEmpty());
        QCOMPARE(readFile(stored), QByteArray("tone"));
        QCOMPARE(allEntries(SoundLibrary::customSoundsDir()), QStringList {"Chime.wav"});
    }

    // The disk fills up halfway through the copy.
    void importOnAFullDiskKeepsTheStoredSound()
    {
        IsolatedHome home;
        const QString stored = SoundLibrary::customSoundsDir() + QStringLiteral("/Chime.wav");
        writeFile(stored, "tone");
        const QString source = home.root() + QStringLiteral("/picked/Chime.wav");
        // Eight times the limit set below, so the copy can start but cannot finish. The stored
        // sound has only four bytes.
        writeFile(source, QByteArray(8 * 1024, 'x'));

        // The limit object lives only in the inner block while the result is checked after it,
        // hence an optional that is declared outside and filled inside.
        std::optional<Result<QString, SoundLibrary::Error>> imported;
        {
            const FileSizeLimit full(1024);
            QVERIFY(full.ok());
            imported = SoundLibrary::importSound(source);
        }
        QVERIFY(!imported->ok());
        // The source was readable this time, so the error must differ from the one for a missing
        // source.
        QCOMPARE(imported->error().code, SoundLibraryError::copyFailed);
        QCOMPARE(readFile(stored), QByteArray("tone"));
        QCOMPARE(allEntries(SoundLibrary::customSoundsDir()), QStringList {"Chime.wav"});
    }

    void deleteRemovesTheFile()
    {
        IsolatedHome home;
        const QString stored = SoundLibrary::customSoundsDir() + QStringLiteral("/Chime.wav");
        writeFile(stored, "tone");
        QVERIFY(SoundLibrary::deleteSound(QStringLiteral("Chime.wav")).ok());
        QVERIFY(!QFileInfo::exists(stored));

        // The name is still valid but the file is gone, which must be reported as notFound and not
        // as invalidName or success.
        const auto again = SoundLibrary::deleteSound(QStringLiteral("Chime.wav"));
        QVERIFY(!again.ok());
        QCOMPARE(again.error().code, SoundLibraryError::notFound);
    }

    // The name comes from a synced setting: only a plain file name in the
    // sounds folder is ever deleted.
    void deleteTakesOnlyAPlainFileName_data()
    {
        QTest::addColumn<QString>("filename");
        // This and the next row lead to files that the test really creates, so a delete that
        // simply joined folder and name would find something to remove.
        QTest::newRow("parent folder") << QStringLiteral("../Victim.wav");
        QTest::newRow("subfolder") << QStringLiteral("Nested/Inner.wav");
        QTest::newRow("empty") << QString();
        // Neither this nor the next name contains a slash, yet they stand for the sounds folder
        // and its parent, so a check for slashes alone would let them through.
        QTest::newRow("dot") << QStringLiteral(".");
        QTest::newRow("dot dot") << QStringLiteral("..");
    }

    void deleteTakesOnlyAPlainFileName()
    {
        QFETCH(QString, filename);
        IsolatedHome home;
        const QString sounds = SoundLibrary::customSoundsDir();
        // Written outside the sounds folder, one level up. Because the targets exist, a refusal
        // can only come from the name itself and not from a missing file.
        writeFile(sounds + QStringLiteral("/../Victim.wav"), "keep");
        writeFile(sounds + QStringLiteral("/Nested/Inner.wav"), "keep");
        writeFile(sounds + QStringLiteral("/Chime.wav"), "keep");

        const auto deleted = SoundLibrary::deleteSound(filename);
        QVERIFY(!deleted.ok());
        QCOMPARE(deleted.error().code, SoundLibraryError::invalidName);
        QCOMPARE(readFile(sounds + QStringLiteral("/../Victim.wav")), QByteArray("keep"));
        QCOMPARE(readFile(sounds + QStringLiteral("/Nested/Inner.wav")), QByteArray("keep"));
        QCOMPARE(readFile(sounds + QStringLiteral("/Chime.wav")), QByteArray("keep"));
    }
};

QTEST_GUILESS_MAIN(TestSoundLibrary)
#include "tst_SoundLibrary.moc"
