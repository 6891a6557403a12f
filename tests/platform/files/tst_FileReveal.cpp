/*
 * Runs FileReveal against a private session bus where a fake file manager records the calls it
 * gets, with a fake xdg-open beside it to record the fallback. The tests follow three paths: the
 * file manager answers, it is absent or fails and xdg-open gets the folder, or the path is refused
 * before either is asked. Each test function builds its own bus, fakes and FileReveal, the bus
 * first because the others connect to it. Only the folder and file made in initTestCase are
 * shared, and no test changes them.
 */
#include "FakeCommand.h"
#include "FakeFileManager.h"
#include "PrivateSessionBus.h"
#include "platform/files/FileReveal.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace quenrow;

namespace {

using Call = test::FakeFileManager::Call;

QString fileUri(const QString &path)
{
    return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
}

// Opening for writing creates the file; it closes again when `file` leaves scope. False means the
// file could not be created, for instance because its folder is missing.
bool touch(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly);
}

} // namespace

class TestFileReveal : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_folder; // holds a space and a "#", as users' folders do
    QString m_file;

private Q_SLOTS:
    void initTestCase()
    {
        // A skip in initTestCase skips every test of the class, so the tests below can count on a
        // bus daemon.
        if (!test::PrivateSessionBus::available())
            QSKIP("dbus-daemon is not installed");
        m_folder = m_dir.filePath(QStringLiteral("Team #4 notes"));
        m_file = m_folder + QStringLiteral("/minutes #1 final.txt");
        // The folder comes first: opening a file for writing does not create the folders above it.
        QVERIFY(QDir().mkpath(m_folder));
        QVERIFY(touch(m_file));
    }

    void fileManagerShowsTheItem()
    {
        test::PrivateSessionBus bus;
        QVERIFY(bus.start());
        test::FakeFileManager fileManager(bus);
        QVERIFY(fileManager.isRegistered());
        test::FakeCommand xdgOpen(QStringLiteral("xdg-open"));
        QVERIFY(xdgOpen.isValid());
        FileReveal reveal(bus.connect());

        QVERIFY(QCoro::waitFor(reveal.revealItem(m_file)).ok());
        QVERIFY(QCoro::waitFor(reveal.openFolder(m_folder)).ok());
        // A path with "." and ".." parts names the same folder.
        QVERIFY(QCoro::waitFor(reveal.openFolder(m_folder + QStringLiteral("/../Team #4 notes/.")))
                    .ok());

        // The order counts as well as the content. The third entry equals the second, so the ".."
        // and "." parts must be gone before the path is sent.
        const QList<Call> expected {
            {QStringLiteral("ShowItems"), {fileUri(m_file)}, QString()},
            {QStringLiteral("ShowFolders"), {fileUri(m_folder)}, QString()},
            {QStringLiteral("ShowFolders"), {fileUri(m_folder)}, QString()},
        };
        QCOMPARE(fileManager.calls, expected);
        // The expected list is built with fileUri() too, so an encoding mistake there could hide
        // on both sides. The spelled-out ending checks the helper itself.
        QVERIFY(fileUri(m_file).endsWith(
            QStringLiteral("/Team%20%234%20notes/minutes%20%231%20final.txt")));
        QVERIFY(xdgOpen.runs().isEmpty());
    }

    void withoutAFileManagerTheFolderOpens_data()
    {
        QTest::addColumn<bool>("failingFileManager");
        QTest::addColumn<bool>("revealFile");
        QTest::newRow("no file manager, item") << false << true;
        QTest::newRow("no file manager, folder") << false << false;
        QTest::newRow("file manager answers an error, item") << true << true;
        QTest::newRow("file manager answers an error, folder") << true << false;
    }

    void withoutAFileManagerTheFolderOpens()
    {
        QFETCH(bool, failingFileManager);
        QFETCH(bool, revealFile);
        test::PrivateSessionBus bus;
        QVERIFY(bus.start());
        // Stays null in the rows without a file manager, so nothing there answers for one.
        // Declared after the bus, it is destroyed before it.
        std::unique_ptr<test::FakeFileManager> fileManager;
        if (failingFileManager) {
            fileManager = std::make_unique<test::FakeFileManager>(bus);
            QVERIFY(fileManager->isRegistered());
            fileManager->setFailing(true);
        }
        test::FakeCommand xdgOpen(QStringLiteral("xdg-open"));
        QVERIFY(xdgOpen.isValid());
        FileReveal reveal(bus.connect());

        const auto result =
            QCoro::waitFor(revealFile ? reveal.revealItem(m_file) : reveal.openFolder(m_folder));
        // Opening the folder through xdg-open counts as success, even after the file manager
        // answered with an error.
        QVERIFY(result.ok());
        // A failing file manager must have been asked exactly once: the fallback comes after it,
        // not in place of it, and there is no second try.
        if (fileManager)
            QCOMPARE(fileManager->calls.size(), 1);
        // The file's folder either way, never the file itself.
        QTRY_COMPARE(xdgOpen.runs(), QList<QStringList> {{fileUri(m_folder)}});
    }

    void missingPathsAreRefused_data()
    {
        QTest::addColumn<bool>("revealFile");
        QTest::addColumn<QString>("path");
        QTest::addColumn<FileRevealError>("error");
        QTest::newRow("item") << true << "/no/such/file.txt" << FileRevealError::notFound;
        QTest::newRow("folder") << false << "/no/such/folder" << FileRevealError::notFound;
        QTest::newRow("empty item") << true << "" << FileRevealError::notFound;
        QTest::newRow("empty folder") << false << "" << FileRevealError::notFound;
        // "FILE" is a mark that the test replaces with m_file. That path exists but is a regular
        // file, hence notAFolder and not notFound.
        QTest::newRow("folder that is a file") << false << "FILE" << FileRevealError::notAFolder;
    }

    void missingPathsAreRefused()
    {
        QFETCH(bool, revealFile);
        QFETCH(QString, path);
        QFETCH(FileRevealError, error);
        if (path == u"FILE")
            path = m_file;
        test::PrivateSessionBus bus;
        QVERIFY(bus.start());
        test::FakeFileManager fileManager(bus);
        QVERIFY(fileManager.isRegistered());
        test::FakeCommand xdgOpen(QStringLiteral("xdg-open"));
        FileReveal reveal(bus.connect());
        // For "/no/such/file.txt" this is "/no/such", which must still be missing after the
        // refused call.
        const QString parent = QFileInfo(path).path();

        const auto result =
            QCoro::waitFor(revealFile ? reveal.revealItem(path) : reveal.openFolder(path));
        QVERIFY(!result.ok());
        QCOMPARE(result.error(), error);
        QVERIFY(!description(result.error()).isEmpty());
        // Nothing was made on the way.
        if (!path.isEmpty() && path.startsWith(u"/no"))
            QVERIFY(!QFileInfo::exists(parent));

        // A later call on the same connection gets through: nothing went before it.
        QVERIFY(QCoro::waitFor(reveal.openFolder(m_folder)).ok());
        // Messages from one connection arrive in the order they were sent. A call sent for the
        // refused path would therefore stand before this entry, so a single entry shows that there
        // was none.
        const QList<Call> expected {
            {QStringLiteral("ShowFolders"), {fileUri(m_folder)}, QString()}};
        QCOMPARE(fileManager.calls, expected);
        QVERIFY(xdgOpen.runs().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestFileReveal)
#include "tst_FileReveal.moc"
