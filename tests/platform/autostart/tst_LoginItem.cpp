/*
 * Registers the autostart entry in a throwaway home and reads it back the way a session would,
 * through DesktopEntry and DesktopExec, so quoting is judged by the resulting argument list and
 * not by the text of the file. A test makes its IsolatedHome, sets or clears APPIMAGE through a
 * guard object, registers and then compares. APPIMAGE belongs to the whole process, so the guard
 * puts it back when its scope ends and one test cannot change the next.
 */
#include "IsolatedHome.h"
#include "platform/apps/DesktopEntry.h"
#include "platform/apps/DesktopExec.h"
#include "platform/autostart/LoginItem.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTest>

using namespace quenrow;

namespace {

// Sets APPIMAGE for the life of the object, or clears it.
class AppImageVariable
{
public:
    // The initialisers read the old state before the body overwrites it. No value unsets the
    // variable, while a value holding an empty string sets it to empty; the tests need both cases.
    explicit AppImageVariable(const std::optional<QString> &value)
        : m_had(qEnvironmentVariableIsSet("APPIMAGE"))
        , m_saved(qgetenv("APPIMAGE"))
    {
        if (value)
            qputenv("APPIMAGE", value->toUtf8());
        else
            qunsetenv("APPIMAGE");
    }
    ~AppImageVariable()
    {
        // qgetenv() returns an empty array both for an unset and for an empty variable, so m_had
        // is needed to tell which one to restore.
        if (m_had)
            qputenv("APPIMAGE", m_saved);
        else
            qunsetenv("APPIMAGE");
    }

private:
    bool m_had;
    QByteArray m_saved;
};

// The program the written entry starts, read back as a desktop session would.
QStringList startedCommand()
{
    // QVERIFY returns without a value and cannot be used here. A failure therefore becomes a
    // one-element list that no test expects, and its text appears in the QCOMPARE message.
    const auto entry = DesktopEntry::load(LoginItem::filePath());
    if (!entry)
        return {QStringLiteral("<unreadable>")};
    const auto command = DesktopExec::expand(*entry, {});
    if (!command)
        return {QStringLiteral("<bad Exec: ") + description(command.error()) + u'>'};
    return *command;
}

} // namespace

class TestLoginItem : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The escapes are those of C++: the backslash row holds one backslash, and the row after it
    // holds a tab followed by "here". In an Exec line %u is a field code, so unescaped it would be
    // expanded away.
    void entryStartsTheExecutableWhateverItsName_data()
    {
        QTest::addColumn<QString>("program");
        QTest::newRow("plain") << "/opt/Quenrow/quenrow";
        QTest::newRow("a space") << "/home/ann/My Apps/Quenrow.AppImage";
        QTest::newRow("a double quote") << "/home/ann/\"q\"/Quenrow.AppImage";
        QTest::newRow("a percent sign") << "/home/ann/100%u/Quenrow.AppImage";
        QTest::newRow("shell characters") << "/home/ann/$(touch x)`id`;&|/Quenrow";
        QTest::newRow("a backslash") << "/home/ann/back\\slash/Quenrow";
        QTest::newRow("a single quote and a tab") << "/home/ann/it's\there/Quenrow";
        QTest::newRow("a newline") << "/home/ann/two\nlines/Quenrow";
    }

    void entryStartsTheExecutableWhateverItsName()
    {
        QFETCH(QString, program);
        test::IsolatedHome home;
        AppImageVariable appImage(program);
        QCOMPARE(LoginItem::executable(), program);
        QVERIFY(LoginItem::registerItem().ok());
        QCOMPARE(LoginItem::filePath(),
                 home.configHome() + QStringLiteral("/autostart/org.quenrow.Quenrow.desktop"));
        // A list of exactly one element also shows that blanks did not split the path and that no
        // argument was added.
        QCOMPARE(startedCommand(), QStringList {program});

        const auto entry = DesktopEntry::load(LoginItem::filePath());
        QVERIFY(entry.ok());
        QCOMPARE(entry->type(), QStringLiteral("Application"));
        QCOMPARE(entry->string(QStringLiteral("Name")), QStringLiteral("Quenrow"));
        QCOMPARE(entry->string(QStringLiteral("Icon")), QStringLiteral("org.quenrow.Quenrow"));
        QVERIFY(entry->boolean(QStringLiteral("X-GNOME-Autostart-enabled")));
    }

    // In all three rows APPIMAGE names no absolute path, so the running program is expected in the
    // entry instead.
    void withoutAnAppImageTheProgramItselfStarts_data()
    {
        QTest::addColumn<std::optional<QString>>("appImage");
        QTest::newRow("not set") << std::optional<QString>();
        QTest::newRow("empty") << std::optional<QString>(QString());
        QTest::newRow("relative") << std::optional(QStringLiteral("Quenrow.AppImage"));
    }

    void withoutAnAppImageTheProgramItselfStarts()
    {
        QFETCH(std::optional<QString>, appImage);
        test::IsolatedHome home;
        AppImageVariable variable(appImage);
        QVERIFY(LoginItem::registerItem().ok());
        // The running program is this test binary.
        QCOMPARE(startedCommand(), QStringList {QCoreApplication::applicationFilePath()});
    }

    void registeringAgainReplacesAndUnregisteringTwiceSucceeds()
    {
        test::IsolatedHome home;
        {
            // This first entry exists only to be overwritten. The inner scope restores APPIMAGE
            // before the next guard saves it.
            AppImageVariable appImage(QStringLiteral("/old/Quenrow.AppImage"));
            QVERIFY(LoginItem::registerItem().ok());
        }
        AppImageVariable appImage(QStringLiteral("/new/Quenrow.AppImage"));
        QVERIFY(LoginItem::registerItem().ok());
        QCOMPARE(startedCommand(), QStringList {QStringLiteral("/new/Quenrow.AppImage")});
        // Nothing but the entry is left in the folder.
        QCOMPARE(QDir(home.configHome() + QStringLiteral("/autostart"))
                     .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList {QStringLiteral("org.quenrow.Quenrow.desktop")});

        QVERIFY(LoginItem::unregisterItem().ok());
        QVERIFY(!QFile::exists(LoginItem::filePath()));
        // The entry is already gone, and that counts as success.
        QVERIFY(LoginItem::unregisterItem().ok());
    }

    void failuresAreReported()
    {
        test::IsolatedHome home;
        const QString folder = home.configHome() + QStringLiteral("/autostart");
        QVERIFY(QDir().mkpath(home.configHome()));

        // A file where the folder should be: nothing can be registered, and
        // there is nothing to unregister.
        QFile blocker(folder);
        // Opening for writing is what creates the empty file.
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const auto registered = LoginItem::registerItem();
        QVERIFY(!registered.ok());
        QCOMPARE(registered.error().code, LoginItemError::folderUnavailable);
        QVERIFY2(registered.error().description().startsWith(
                     QStringLiteral("Could not create the autostart folder: ")),
                 qPrintable(registered.error().description()));
        // The entry's path now leads through a regular file, so looking it up fails with ENOTDIR
        // instead of ENOENT. That too has to mean there is nothing to remove.
        QVERIFY(LoginItem::unregisterItem().ok());
        // The blocker must go first, or mkpath() could not create the folders below.
        QVERIFY(QFile::remove(folder));

        // A folder in the entry's place cannot be replaced or removed.
        QVERIFY(QDir().mkpath(LoginItem::filePath() + QStringLiteral("/inside")));
        // The subfolder keeps the folder from being empty, so neither a rename over it nor a plain
        // removal can succeed.
        QCOMPARE(LoginItem::registerItem().error().code, LoginItemError::writeFailed);
        const auto unregistered = LoginItem::unregisterItem();
        QVERIFY(!unregistered.ok());
        QCOMPARE(unregistered.error().code, LoginItemError::removeFailed);
        // The failed attempts must leave the contents alone.
        QVERIFY(QFileInfo(LoginItem::filePath() + QStringLiteral("/inside")).isDir());
    }
};

QTEST_GUILESS_MAIN(TestLoginItem)
#include "tst_LoginItem.moc"
