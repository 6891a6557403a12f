/*
 * Checks how a shortcut, an executable file in the shortcuts folder, is started by name. Each test
 * works in an isolated home and captures console output, so a successful or ignored call must
 * leave no lines and a failed one exactly one. The helpers write a script into the folder and read
 * back the marker file by which the script shows that it ran.
 */
#include "ConsoleCapture.h"
#include "IsolatedHome.h"
#include "platform/shortcutsrunner/ShortcutRunner.h"

#include <QDir>
#include <QFile>
#include <QTest>

using namespace quenrow;

namespace {

void writeShortcut(const QString &name, const QByteArray &script, bool executable = true)
{
    QDir().mkpath(ShortcutRunner::shortcutsFolder());
    QFile file(ShortcutRunner::shortcutsFolder() + u'/' + name);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(script);
    file.close();
    if (executable)
        file.setPermissions(file.permissions() | QFile::ExeOwner);
}

// A file that does not exist yet reads as an empty string, so a caller can poll until the script
// has written it.
QString readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

class TestShortcutRunner : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void runsTheExecutableOfThatNameWithoutArguments()
    {
        test::IsolatedHome home;
        test::ConsoleCapture console;
        QCOMPARE(ShortcutRunner::shortcutsFolder(),
                 home.configHome() + QStringLiteral("/org.quenrow.Quenrow/shortcuts"));
        const QString marker = home.root() + QStringLiteral("/ran");
        // Blanks and quotes inside the name are part of the file name.
        const QString name = QStringLiteral("Focus \"Deep\" 100%");
        // The script records its argument count and its own file name, here 0 and the name with
        // its quotes and percent sign. The noise on both output streams must not turn up in the
        // captured console.
        writeShortcut(name,
                      "#!/bin/sh\necho \"$# $(basename \"$0\")\" > '" + marker.toUtf8()
                          + "'\necho noise\necho noise >&2\n");

        // Blanks and line ends around the name are trimmed, while those inside it are kept.
        ShortcutRunner::run(QStringLiteral("  ") + name + QStringLiteral(" \n"));
        // Polled, because the script may still be running when run() returns.
        QTRY_COMPARE(readAll(marker), QStringLiteral("0 ") + name + u'\n');
        QCOMPARE(console.lines(), QStringList());
    }

    void blankNameDoesNothing()
    {
        test::IsolatedHome home;
        test::ConsoleCapture console;
        ShortcutRunner::run(QStringLiteral(" \n\t "));
        ShortcutRunner::run(QString());
        QCOMPARE(console.lines(), QStringList());
    }

    void failuresAreLogged_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        // A launch failure ends with the system's reason, which follows the locale.
        QTest::addColumn<bool>("exact");
        const QString refused = QStringLiteral("the name must be a plain file name");
        QTest::newRow("parent folder") << "../evil"
                                       << "../evil: " + refused << true;
        QTest::newRow("path, trimmed") << " /usr/bin/true "
                                       << "/usr/bin/true: " + refused << true;
        // Contains no slash, yet names the folder itself and not a file in it.
        QTest::newRow("dot") << "."
                             << ".: " + refused << true;
        // The percent sign must come out in the log as typed and not be taken as a placeholder.
        QTest::newRow("missing, percent kept") << "100% missing"
                                               << "100% missing: " << false;
        QTest::newRow("not executable") << "plain"
                                        << "plain: " << false;
    }

    void failuresAreLogged()
    {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        QFETCH(bool, exact);
        test::IsolatedHome home;
        test::ConsoleCapture console;
        // Written without the executable bit for the row "plain"; the other rows do not use it.
        writeShortcut(QStringLiteral("plain"), "#!/bin/sh\n", false);

        ShortcutRunner::run(name);
        // Checked without waiting, so the failure must be logged before run() returns.
        QCOMPARE(console.lines().size(), 1);
        const QString line = console.lines().first();
        const QString prefix = QStringLiteral("Quenrow: failed to run shortcut ");
        if (exact) {
            QCOMPARE(line, prefix + expected);
        } else {
            QVERIFY2(line.startsWith(prefix + expected), qPrintable(line));
            // Some reason must follow the colon, whatever its language.
            QVERIFY(line.size() > prefix.size() + expected.size());
        }
    }
};

QTEST_GUILESS_MAIN(TestShortcutRunner)
#include "tst_ShortcutRunner.moc"
