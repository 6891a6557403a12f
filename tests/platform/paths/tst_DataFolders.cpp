/*
 * Checks where DataFolders puts the application's data and which folders appear on disk as a side
 * effect of asking for a path. A table pairs each accessor with the path it returns and the tree
 * it leaves behind, and one test function runs every row in an isolated home. The other tests
 * cover a data root that was deleted, a file standing where a folder belongs, folder names that
 * would leave their parent, and the fixed keychain service names.
 */
#include "IsolatedHome.h"
#include "base/FileSystemError.h"
#include "platform/paths/DataFolders.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTest>

#include <functional>

using namespace quenrow;

namespace {

// Every folder and file below `root`, relative, sorted.
QStringList tree(const QString &root)
{
    QStringList entries;
    // Hidden makes dot files show up, such as an install marker that an accessor created by
    // mistake. A missing root gives an empty list.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        entries << QDir(root).relativeFilePath(it.next());
    // QDirIterator promises no order, and the comparisons need one.
    entries.sort();
    return entries;
}

const QUuid meetingId = QUuid::fromString(u"0a1b2c3d-4e5f-6789-abcd-ef0123456789");

} // namespace

using Accessor = std::function<QString()>;
// Lets QTest keep the callable in a data column, which stores values by their meta type.
Q_DECLARE_METATYPE(Accessor)

class TestDataFolders : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void accessorsCreateExactlyTheirFolders_data()
    {
        QTest::addColumn<Accessor>("accessor");
        QTest::addColumn<QString>("path"); // below the data root
        QTest::addColumn<QStringList>("tree"); // below the data root afterwards

        // For these rows the data root is the only folder made: the file accessors return a path
        // and leave the file uncreated.
        const QStringList none;
        QTest::newRow("support") << Accessor(&DataFolders::supportDirectory) << QString() << none;
        QTest::newRow("consumers")
            << Accessor(&DataFolders::consumersFile) << QStringLiteral("consumers.json") << none;
        QTest::newRow("endpoint") << Accessor(&DataFolders::endpointFile)
                                  << QStringLiteral("endpoint.json") << none;
        QTest::newRow("recordings")
            << Accessor(&DataFolders::recordingsRoot) << QStringLiteral("recordings")
            << QStringList {QStringLiteral("recordings")};
        // The id becomes the folder name in upper case and without braces: 0a1b2c3d-... turns into
        // 0A1B2C3D-...
        QTest::newRow("meeting folder")
            << Accessor([] { return DataFolders::recordingsDirectory(meetingId); })
            << QStringLiteral("recordings/0A1B2C3D-4E5F-6789-ABCD-EF0123456789")
            << QStringList {QStringLiteral("recordings"),
                            QStringLiteral("recordings/0A1B2C3D-4E5F-6789-ABCD-EF0123456789")};
        QTest::newRow("models") << Accessor(&DataFolders::modelsParentDirectory)
                                << QStringLiteral("models")
                                << QStringList {QStringLiteral("models")};
        // Only the parent is created. The model's own folder is returned as a path but stays
        // absent, and the same holds for the marker inside it.
        QTest::newRow("model folder") << Accessor(&DataFolders::installedModelDirectory)
                                      << QStringLiteral("models/parakeet-tdt-0.6b-v3")
                                      << QStringList {QStringLiteral("models")};
        QTest::newRow("model marker")
            << Accessor(&DataFolders::modelInstallMarkerFile)
            << QStringLiteral("models/parakeet-tdt-0.6b-v3/.quenrow-install-complete.json")
            << QStringList {QStringLiteral("models")};
        // The cache folder itself is created, but nothing under it: the model file's path runs
        // through sortformer/v2.1, and neither of those two folders appears.
        const QStringList diarizer {QStringLiteral("models"),
                                    QStringLiteral("models/diarizer-cache")};
        QTest::newRow("diarizer cache") << Accessor(&DataFolders::installedDiarizerCacheDirectory)
                                        << QStringLiteral("models/diarizer-cache") << diarizer;
        QTest::newRow("diarizer model")
            << Accessor(&DataFolders::installedDiarizerModelFile)
            << QStringLiteral(
                   "models/diarizer-cache/sortformer/v2.1/diar_streaming_sortformer_4spk-v2.1.nemo")
            << diarizer;
        QTest::newRow("diarizer marker")
            << Accessor(&DataFolders::diarizerInstallMarkerFile)
            << QStringLiteral("models/diarizer-cache/.quenrow-diarizer-install-complete.json")
            << diarizer;
        QTest::newRow("voice enrollment") << Accessor(&DataFolders::voiceEnrollmentDirectory)
                                          << QStringLiteral("voice-enrollment")
                                          << QStringList {QStringLiteral("voice-enrollment")};
        const QString ra = QStringLiteral("response-assistant");
        QTest::newRow("scratch") << Accessor(&DataFolders::responseAssistantScratchDirectory)
                                 << ra + QStringLiteral("/scratch")
                                 << QStringList {ra, ra + QStringLiteral("/scratch")};
        QTest::newRow("context root")
            << Accessor(&DataFolders::responseAssistantContextRoot)
            << ra + QStringLiteral("/context") << QStringList {ra, ra + QStringLiteral("/context")};
        // Unlike the model folder, this one is created along with its parents, which makes three
        // levels for profile-1.
        QTest::newRow("context folder") << Accessor([] {
            return DataFolders::responseAssistantContextDirectory(QStringLiteral("profile-1"));
        }) << ra + QStringLiteral("/context/profile-1")
                                        << QStringList {ra, ra + QStringLiteral("/context"),
                                                        ra + QStringLiteral("/context/profile-1")};
        QTest::newRow("journal") << Accessor(&DataFolders::responseAssistantJournalDirectory)
                                 << ra + QStringLiteral("/journal")
                                 << QStringList {ra, ra + QStringLiteral("/journal")};
    }

    void accessorsCreateExactlyTheirFolders()
    {
        QFETCH(Accessor, accessor);
        QFETCH(QString, path);
        QFETCH(QStringList, tree);

        // A new home for every row, so that folders made by an earlier accessor can't count for
        // this one.
        test::IsolatedHome home;
        const QString root = home.dataRoot();
        // The support row has an empty path and expects the root itself, with no trailing slash.
        const QString expected = path.isEmpty() ? root : root + u'/' + path;
        QCOMPARE(accessor(), expected);
        // Needed because tree() is empty for a missing root as well, which would let the rows
        // without folders pass.
        QVERIFY(QFileInfo(root).isDir());
        // The fetched column named tree hides the function, hence the global qualifier.
        QCOMPARE(::tree(root), tree);
        // Calling again changes nothing.
        QCOMPARE(accessor(), expected);
        QCOMPARE(::tree(root), tree);
        // Nothing but the data root appears in the user's data folder.
        QCOMPARE(::tree(home.dataHome()).first(), QStringLiteral("org.quenrow.Quenrow"));
    }

    // Folders aren't remembered as already made: once the root is gone, the next accessor creates
    // its whole chain again. It creates nothing beyond that chain, so recordings and
    // voice-enrollment stay gone.
    void deletedDataRootIsRecreated()
    {
        test::IsolatedHome home;
        DataFolders::recordingsRoot();
        DataFolders::voiceEnrollmentDirectory();
        QVERIFY(QDir(home.dataRoot()).removeRecursively());
        DataFolders::responseAssistantJournalDirectory();
        QCOMPARE(tree(home.dataRoot()),
                 QStringList({QStringLiteral("response-assistant"),
                              QStringLiteral("response-assistant/journal")}));
    }

    void fileInTheWayThrowsAndStays()
    {
        test::IsolatedHome home;
        DataFolders::supportDirectory();
        const QString blocker = home.dataRoot() + QStringLiteral("/recordings");
        {
            // Closed at the end of this block, so the text has been written out before the
            // accessors meet the file.
            QFile file(blocker);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("not a folder");
        }
        QVERIFY_THROWS_EXCEPTION(FileSystemError, DataFolders::recordingsRoot());
        // Fails one level up: the meeting's folder needs recordings as its parent, and that is a
        // file.
        QVERIFY_THROWS_EXCEPTION(FileSystemError, DataFolders::recordingsDirectory(meetingId));
        QVERIFY(QFileInfo(blocker).isFile());
        QFile file(blocker);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("not a folder"));

        try {
            DataFolders::recordingsRoot();
        } catch (const FileSystemError &error) {
            QCOMPARE(error.path(), blocker);
            QVERIFY(error.description().contains(blocker));
        }
    }

    void contextFolderNameMustBeOneComponent()
    {
        test::IsolatedHome home;
        // Joined to the context root, "../escape" would land in response-assistant/escape, ".." in
        // response-assistant and the empty name on the context root itself, while "a/b" would make
        // two levels.
        for (const QString &bad :
             {QStringLiteral("../escape"), QStringLiteral(".."), QStringLiteral("a/b"), QString()})
            QVERIFY_THROWS_EXCEPTION(FileSystemError,
                                     DataFolders::responseAssistantContextDirectory(bad));
        QVERIFY(!QFileInfo::exists(home.dataRoot() + QStringLiteral("/response-assistant/escape")));
    }

    // Pinned as literals because a keychain item is found by its service name: with a changed
    // constant, a key saved under the old name would no longer be found.
    void keychainServiceNames()
    {
        QCOMPARE(DataFolders::anthropicKeychainService,
                 QStringLiteral("org.quenrow.Quenrow.anthropic-api-key"));
        QCOMPARE(DataFolders::openAIKeychainService,
                 QStringLiteral("org.quenrow.Quenrow.openai-api-key"));
    }
};

QTEST_GUILESS_MAIN(TestDataFolders)
#include "tst_DataFolders.moc"
