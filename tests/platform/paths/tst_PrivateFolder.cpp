/*
 * Checks that PrivateFolder closes folders and files to everyone but their owner, and that it says
 * what is wrong with a folder it can't accept. ensure() and tightenFile() return a value that
 * tests true on failure, while problem() returns an empty string when the folder is fine. The
 * tests prepare modes, links and ownership on disk, call these functions and read the resulting
 * mode back.
 */
#include "platform/paths/PrivateFolder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace quenrow;

namespace {

// Whoever is not us: only root can hand a folder to them.
constexpr uid_t otherUid = 65534;

// The -1 for a failed lookup can't equal a mode masked with 07777, so a missing path never passes
// for a real mode.
mode_t modeOf(const QString &path)
{
    struct stat info
    { };
    // lstat reads the entry itself, so a link would report its own mode rather than its target's.
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return mode_t(-1);
    return info.st_mode & 07777;
}

} // namespace

class TestPrivateFolder : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void folderEndsClosedToOthers_data()
    {
        QTest::addColumn<int>("existingMode"); // -1: missing
        QTest::newRow("missing, with missing parents") << -1;
        QTest::newRow("existing 0755") << 0755;
        QTest::newRow("existing 0777") << 0777;
        QTest::newRow("existing 0700 stays") << 0700;
        QTest::newRow("existing 0500 keeps the owner's own bits") << 0500;
    }

    void folderEndsClosedToOthers()
    {
        QFETCH(int, existingMode);
        QTemporaryDir root;
        const QString path = root.path() + QStringLiteral("/a/b/org.quenrow.Quenrow");
        if (existingMode >= 0) {
            QVERIFY(QDir().mkpath(path));
            // Set explicitly, since the mode mkpath() gives depends on the umask.
            QVERIFY(::chmod(QFile::encodeName(path).constData(), mode_t(existingMode)) == 0);
        }
        QVERIFY(!PrivateFolder::ensure(path));
        // An existing folder only loses bits: 0755 & 0700 gives 0700, and 0500 & 0700 stays 0500.
        // A missing one is created as 0700.
        const mode_t expected = existingMode < 0 ? 0700 : mode_t(existingMode) & 0700;
        QCOMPARE(modeOf(path), expected);
        QCOMPARE(PrivateFolder::problem(path), QString());
        QVERIFY(!PrivateFolder::ensure(path)); // again: nothing to do
    }

    void fileIsTightenedNotCreated()
    {
        QTemporaryDir root;
        const QString path = root.filePath(QStringLiteral("defaults.json"));
        // A missing file is no failure, and it has to stay missing.
        QVERIFY(!PrivateFolder::tightenFile(path));
        QVERIFY(!QFile::exists(path));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        // 0664 lets the group write and others read; tightening takes both away and leaves 0600.
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0664) == 0);
        QVERIFY(!PrivateFolder::tightenFile(path));
        QCOMPARE(modeOf(path), mode_t(0600));
    }

    void untrustworthyFoldersAreNamed_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("missing") << "missing"
                                 << "cannot be read";
        QTest::newRow("a file") << "file"
                                << "is not a folder";
        QTest::newRow("a link to our own folder") << "link"
                                                  << "is not a folder";
        QTest::newRow("open to others") << "open"
                                        << "is open to other users";
        QTest::newRow("another user's") << "foreign"
                                        << "belongs to another user";
    }

    void untrustworthyFoldersAreNamed()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        if (kind == u"foreign" && ::geteuid() != 0)
            QSKIP("only root can give a folder to another user");
        QTemporaryDir root;
        const QString path = root.filePath(QStringLiteral("runtime"));
        const QByteArray native = QFile::encodeName(path);
        const QString own = root.filePath(QStringLiteral("own"));
        QVERIFY(QDir().mkpath(own));
        // The link's target is ours and 0700, so it would be accepted if the link were followed;
        // the refusal has to come from the link itself.
        QVERIFY(::chmod(QFile::encodeName(own).constData(), 0700) == 0);
        // The "missing" kind matches no branch, which leaves the path absent.
        if (kind == u"file") {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
        } else if (kind == u"link") {
            QVERIFY(QFile::link(own, path));
        } else if (kind == u"open" || kind == u"foreign") {
            QVERIFY(QDir().mkpath(path));
            // The foreign folder gets 0700, so that its owner is the only thing wrong with it.
            QVERIFY(::chmod(native.constData(), kind == u"open" ? 0777 : 0700) == 0);
            if (kind == u"foreign")
                QVERIFY(::chown(native.constData(), otherUid, otherUid) == 0);
        }
        const QString problem = PrivateFolder::problem(path);
        QVERIFY2(problem.startsWith(path) && problem.contains(reason), qPrintable(problem));
        QVERIFY(!problem.contains(u'\n'));
        if (kind == u"foreign") {
            // Never taken over: ensure neither loosens nor adopts it.
            QVERIFY(PrivateFolder::ensure(path));
            QCOMPARE(modeOf(path), mode_t(0700));
        }
    }
};

QTEST_GUILESS_MAIN(TestPrivateFolder)
#include "tst_PrivateFolder.moc"
