/*
 * Shows the shortcut and about pages as live widgets and checks what comes out of them: row titles
 * and their order, fixed texts, a recorded key sequence and the program started for a link. Each
 * test builds its own pane on the stack, on top of the isolated home that the test object creates
 * first. The recorded shortcut is looked up in the defaults file through a new UserDefaults,
 * because the value has to reach the disk. The link test puts a script named xdg-open first on
 * PATH and reads back the arguments it noted down.
 */
#include "IsolatedHome.h"
#include "app/Shortcuts.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/shortcuts/ShortcutRegistry.h"
#include "platform/shortcuts/ui/ShortcutRecorder.h"
#include "settings/ui/AboutPane.h"
#include "settings/ui/ShortcutsPane.h"

#include <QFile>
#include <QGroupBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using namespace quenrow;
using namespace quenrow::test;

namespace {

// What defaults.json holds for `key`, read afresh from the file.
QVariant stored(const QString &key)
{
    return UserDefaults(UserDefaults::standardFilePath()).value(key);
}

// A file that can't be opened gives an empty list, which lets the caller poll for a record that
// another process has yet to create. Empty parts are dropped, so the newline after the last record
// adds no entry: "a\n" gives one line, not two.
QStringList readLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

} // namespace

class TestShortcutsAndAboutPanes : public QObject
{
    Q_OBJECT

private:
    // Built with the test object, so before the first test slot runs and touches the shared
    // defaults.
    std::unique_ptr<IsolatedHome> m_home = std::make_unique<IsolatedHome>();

private Q_SLOTS:
    void shortcutRowsRecordIntoTheRegistry()
    {
        // The shortcuts are declared before the pane is built from the registry. Being declared
        // last, the pane is also destroyed before the registry it was given.
        ShortcutRegistry registry(UserDefaults::standard());
        Shortcuts::declare(registry);
        ShortcutsPane pane(registry);
        pane.resize(480, 500);
        pane.show();
        QVERIFY(QTest::qWaitForWindowExposed(&pane));

        QStringList seen;
        for (const ShortcutRecorder *recorder : pane.recorders()) {
            // The cast gives null unless the recorder's direct parent is a group box, and the
            // title on the next line depends on that nesting.
            const auto *group = qobject_cast<const QGroupBox *>(recorder->parentWidget());
            seen << group->title() + QStringLiteral(": ") + recorder->title();
            QVERIFY(recorder->editor()->keySequence().isEmpty());
        }
        // A mismatch ends the test here, so the four indexed name checks below stay within the
        // list.
        QCOMPARE(seen,
                 (QStringList {"Quick actions: Trigger test alert", "Quick actions: Open Settings",
                               "During an alert: Dismiss active alert",
                               "During an alert: Snooze alert 5 minutes"}));
        QCOMPARE(pane.recorders()[0]->name(), Shortcuts::triggerTestAlert);
        QCOMPARE(pane.recorders()[1]->name(), Shortcuts::openSettings);
        QCOMPARE(pane.recorders()[2]->name(), Shortcuts::dismissAlert);
        QCOMPARE(pane.recorders()[3]->name(), Shortcuts::snoozeAlert5m);
        QCOMPARE(pane.findChild<QLabel *>(QStringLiteral("shortcutsCaption"))->text(),
                 QStringLiteral("Click a row, press your shortcut. Conflicts with other apps' "
                                "shortcuts will be flagged."));

        // Row 1 is the openSettings recorder, as checked above, which decides the key polled for
        // below.
        QKeySequenceEdit *editor = pane.recorders()[1]->editor();
        editor->setFocus();
        QTest::mouseClick(editor, Qt::LeftButton);
        QTest::keyClick(editor, Qt::Key_K, Qt::ControlModifier | Qt::AltModifier);
        // A QKeySequenceEdit waits a moment for further keys before it reports the sequence as
        // finished, so the write comes after the key press and has to be polled for.
        QTRY_VERIFY(stored(QStringLiteral("globalShortcut.openSettings")).isValid());
        QVERIFY(pane.findChildren<QPushButton *>().isEmpty()
                || std::none_of(pane.findChildren<QPushButton *>().cbegin(),
                                pane.findChildren<QPushButton *>().cend(),
                                [](const QPushButton *b) { return b->text().contains(u"Reset"); }));
    }

    void aboutPageShowsVersionLinksAndNote()
    {
        AboutPane pane;
        pane.resize(480, 540);
        pane.show();
        QVERIFY(QTest::qWaitForWindowExposed(&pane));
        QStringList links;
        for (const QPushButton *button : pane.findChildren<QPushButton *>(QStringLiteral("link")))
            links << button->text();
        QCOMPARE(links, (QStringList {"Website", "Source code", "Sponsor", "Privacy"}));
        QCOMPARE(pane.findChild<QLabel *>(QStringLiteral("credit"))->text(),
                 QStringLiteral("Made by the Quenrow contributors"));
        // Just the prefix is compared, so a new version number needs no change here.
        QVERIFY(pane.findChild<QLabel *>(QStringLiteral("version"))
                    ->text()
                    .startsWith(QStringLiteral("Version ")));
        QCOMPARE(pane.findChild<QLabel *>(QStringLiteral("privacyNote"))->text(),
                 QStringLiteral("Your calendar never leaves your computer."));
        // The application's own icon, drawn into the logo's square.
        QVERIFY(QFile::exists(QStringLiteral(":/icons/org.quenrow.Quenrow.svg")));
        // The pixmap is measured in device pixels. Dividing by its ratio gives the logical size,
        // so at ratio 2 an image of 224 by 224 passes as 112 by 112.
        const QImage logo = pane.findChild<QLabel *>(QStringLiteral("logo"))->pixmap().toImage();
        QCOMPARE(logo.size() / logo.devicePixelRatio(), QSize(112, 112));
        // A wholly transparent pixmap would pass the size check, so the centre must hold some
        // paint.
        QVERIFY(logo.pixelColor(logo.width() / 2, logo.height() / 2).alpha() > 0);
        // Its corners are cut round.
        QCOMPARE(logo.pixelColor(0, 0).alpha(), 0);
        // The note sits at the bottom, under the links.
        const QLabel *note = pane.findChild<QLabel *>(QStringLiteral("privacyNote"));
        // At the requested height of 540 the note's lower edge has to lie beyond 500.
        QVERIFY(note->geometry().bottom() > pane.height() - 40);
    }

    void linksOpenOnlyWebAddresses()
    {
        QTemporaryDir bin;
        const QString record = bin.filePath(QStringLiteral("xdg-open.args"));
        {
            // The inner scope closes the file, which flushes the script and drops the write handle
            // before anything tries to run it.
            QFile script(bin.filePath(QStringLiteral("xdg-open")));
            QVERIFY(script.open(QIODevice::WriteOnly));
            // The doubled backslash leaves \n for the shell's printf to interpret, and "$*" joins
            // the arguments, so one call appends one line to the record.
            script.write(
                QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$*\" >> '%1'\n").arg(record).toUtf8());
            script.setPermissions(script.permissions() | QFile::ExeOwner);
        }
        const QByteArray path = qgetenv("PATH");
        // The folder goes in front so that the script is found before an installed xdg-open.
        qputenv("PATH", bin.path().toUtf8() + ':' + path);

        // The first address has a space in its scheme; the second is well formed but names a local
        // file.
        QVERIFY(!AboutPane::open(QStringLiteral("ht tp://x")));
        QVERIFY(!AboutPane::open(QStringLiteral("file:///etc/passwd")));
        AboutPane pane;
        for (QPushButton *button : pane.findChildren<QPushButton *>(QStringLiteral("link"))) {
            if (button->text() == QStringLiteral("Website"))
                button->click();
        }
        // The website's line comes alone: the refused addresses started nothing before it.
        QTRY_COMPARE(readLines(record), QStringList {QStringLiteral("https://quenrow.org")});
        // The environment belongs to the whole process, so the saved PATH goes back before the
        // temporary folder disappears.
        qputenv("PATH", path);
    }
};

QTEST_MAIN(TestShortcutsAndAboutPanes)
#include "tst_ShortcutsAndAboutPanes.moc"
