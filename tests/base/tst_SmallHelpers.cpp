/*
 * Checks three small helpers: UUID text and parsing, the test for a name that is a single path
 * component, and whole-file writes. The UUID and name checks are tables of accepted and rejected
 * strings, while the write checks use a fresh temporary folder each. Those write a first version
 * of a file, write again, and then look at the content, the folder or the permissions that result.
 */
#include "base/AtomicFile.h"
#include "base/PathComponent.h"
#include "base/Uuid.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace quenrow;

class TestSmallHelpers : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void uuidTextIsUpperCaseWithoutBraces()
    {
        // The source text is in lower case and in braces, so the expected form shows both being
        // changed.
        const QUuid uuid = QUuid::fromString(u"{0a1b2c3d-4e5f-6789-abcd-ef0123456789}");
        QCOMPARE(Uuid::toString(uuid), QStringLiteral("0A1B2C3D-4E5F-6789-ABCD-EF0123456789"));
        const QString fresh = Uuid::toString(Uuid::create());
        // 36 characters are 32 hex digits and 4 hyphens.
        QCOMPARE(fresh.size(), 36);
        QCOMPARE(fresh, fresh.toUpper());
    }

    void uuidParsing_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("upper") << QStringLiteral("0A1B2C3D-4E5F-6789-ABCD-EF0123456789") << true;
        QTest::newRow("lower") << QStringLiteral("0a1b2c3d-4e5f-6789-abcd-ef0123456789") << true;
        // The nil UUID is valid input, so failure has to be told by an empty optional and not by a
        // null QUuid.
        QTest::newRow("nil") << QStringLiteral("00000000-0000-0000-0000-000000000000") << true;
        QTest::newRow("braces") << QStringLiteral("{0A1B2C3D-4E5F-6789-ABCD-EF0123456789}")
                                << false;
        QTest::newRow("no hyphens") << QStringLiteral("0A1B2C3D4E5F6789ABCDEF0123456789") << false;
        QTest::newRow("bad digit")
            << QStringLiteral("0A1B2C3D-4E5F-6789-ABCD-EF012345678G") << false;
        QTest::newRow("path") << QStringLiteral("../../../../../../etc/passwd/xxxxxxxx") << false;
    }

    void uuidParsing()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        const auto parsed = Uuid::parse(text);
        QCOMPARE(parsed.has_value(), valid);
        if (valid)
            QCOMPARE(Uuid::toString(*parsed), text.toUpper());
    }

    void singlePathComponent_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("single");
        QTest::newRow("plain") << QStringLiteral("Chime.aiff") << true;
        QTest::newRow("dotfile") << QStringLiteral(".hidden") << true;
        // Two dots are refused only as the whole name; inside a longer name they are ordinary
        // characters.
        QTest::newRow("dots inside") << QStringLiteral("a..b") << true;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("dot") << QStringLiteral(".") << false;
        QTest::newRow("dot dot") << QStringLiteral("..") << false;
        QTest::newRow("separator") << QStringLiteral("a/b") << false;
        QTest::newRow("absolute") << QStringLiteral("/etc/passwd") << false;
        QTest::newRow("traversal") << QStringLiteral("../x") << false;
        // The NUL is appended as a QChar so that it becomes part of the string, which is three
        // characters long and does not end at it.
        QTest::newRow("NUL") << QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b") << false;
    }

    void singlePathComponent()
    {
        QFETCH(QString, name);
        QFETCH(bool, single);
        QCOMPARE(PathComponent::isSingle(name), single);
    }

    void atomicWriteReplacesWholeFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("doc.json"));
        // The first version is far longer than the second. If the 5 bytes of "short" were written
        // over it in place without truncating, 4091 old bytes would follow them. The folder is
        // listed with hidden files included, so a leftover with a leading dot would show up too.
        QVERIFY(AtomicFile::write(path, QByteArray(4096, 'x')).ok());
        QVERIFY(AtomicFile::write(path, "short").ok());
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("short"));
        // No temporary files are left beside the document.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList {QStringLiteral("doc.json")});
    }

    void atomicWriteFailureKeepsOldContent()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("doc.json"));
        QVERIFY(AtomicFile::write(path, "old").ok());
        // A file where the parent folder should be makes the write fail.
        const auto result = AtomicFile::write(path + QStringLiteral("/child"), "new");
        QVERIFY(!result.ok());
        QVERIFY(!result.error().description().isEmpty());
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("old"));
    }

    void privateWriteIsOwnerOnly()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("secret"));
        // The file exists beforehand with ordinary permissions, so the private write has to narrow
        // the access of a file that is already there, not just of a new one.
        QVERIFY(AtomicFile::write(path, "public").ok());
        QVERIFY(AtomicFile::writePrivate(path, "token").ok());
        const auto permissions = QFile::permissions(path);
        // The mask keeps the read and write bits of group and others; none of them may be left.
        // The owner must still be able to read.
        QCOMPARE(
            permissions
                & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
            QFile::Permissions());
        QVERIFY(permissions & QFile::ReadOwner);
    }
};

QTEST_GUILESS_MAIN(TestSmallHelpers)
#include "tst_SmallHelpers.moc"
