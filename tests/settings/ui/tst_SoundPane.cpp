/*
 * Drives the sound page over the shared preferences and a fake sound backend, then checks the
 * picker's entries, the stored sound name, the files in the custom sounds folder and what the
 * backend was asked to play. Before each test init() makes new services, sets three preferences to
 * known values and removes the sounds folder; shownPane() then builds the pane on top of that. A
 * test that needs another starting state sets it between those two steps. cleanup() drops the pane
 * before the services it was built on.
 */
#include "ConsoleCapture.h"
#include "IsolatedHome.h"
#include "SettingsServices.h"
#include "TestPaths.h"
#include "alerts/SoundLibrary.h"
#include "platform/defaults/UserDefaults.h"
#include "settings/ui/SoundPane.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTest>

using namespace quenrow;
using namespace quenrow::test;

namespace {

QString fixture()
{
    return test::fixturesDir() + QStringLiteral("/settings/ding.wav");
}

// What defaults.json holds for `key`, read afresh from the file.
QVariant stored(const QString &key)
{
    return UserDefaults(UserDefaults::standardFilePath()).value(key);
}

// A file that can't be opened reads as an empty array, so a lost file shows up as a mismatch with
// the expected bytes.
QByteArray bytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Returns void because QVERIFY expands to a bare return when its check fails.
void writeFile(const QString &path, const QByteArray &contents)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(contents);
}

// The picker's entries as "label" for sounds and "[label]" for group headers.
QStringList entries(const QComboBox *box)
{
    // A disabled item counts as a header, so the brackets depend on the pane disabling its header
    // rows. The cast relies on the box using a QStandardItemModel, which is what a QComboBox has
    // by default.
    QStringList list;
    const auto *model = static_cast<const QStandardItemModel *>(box->model());
    for (int row = 0; row < model->rowCount(); ++row) {
        const QStandardItem *item = model->item(row);
        list << (item->isEnabled() ? item->text() : u'[' + item->text() + u']');
    }
    return list;
}

} // namespace

class TestSoundPane : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<IsolatedHome> m_home = std::make_unique<IsolatedHome>();
    std::unique_ptr<SettingsServices> m_services;
    // Declared after the services, so it's also destroyed before them when the test object goes.
    std::unique_ptr<SoundPane> m_pane;

    UserPreferences &preferences() { return UserPreferences::shared(); }
    FakeSoundBackend &sounds() { return m_services->sounds; }

    // Gives null when the window isn't exposed in time, which the tests check before using the
    // pane. m_pane keeps ownership, so the pointer is good until cleanup() or the next call.
    SoundPane *shownPane()
    {
        m_pane = std::make_unique<SoundPane>(preferences(), m_services->audio);
        m_pane->resize(480, 400);
        m_pane->show();
        if (!QTest::qWaitForWindowExposed(m_pane.get()))
            return nullptr;
        return m_pane.get();
    }

    QString soundsDir() const { return SoundLibrary::customSoundsDir(); }

    // Imitates a user's choice. Qt emits activated() for user actions and not for
    // setCurrentIndex(), so it's emitted by hand, and after the index is set, so that a handler
    // reading the box finds the new entry.
    void pick(QComboBox *box, const QString &text)
    {
        const int index = box->findText(text);
        QVERIFY2(index >= 0, qPrintable(text));
        box->setCurrentIndex(index);
        Q_EMIT box->activated(index);
    }

private Q_SLOTS:
    // The preferences object is shared by the whole process, so values left by one test would
    // otherwise reach the next.
    void init()
    {
        m_services = std::make_unique<SettingsServices>();
        preferences().setSoundName(QStringLiteral("Submarine"));
        preferences().setRepeatIntervalSeconds(8);
        preferences().setMaxAlertSoundSeconds(300);
        // Takes away the folder itself as well as its files, so a test that writes into it
        // directly has to call mkpath() first.
        QDir(soundsDir()).removeRecursively();
    }

    void cleanup()
    {
        m_pane.reset();
        m_services.reset();
    }

    void pickingASoundPlaysItOnceAndShowingPlaysNothing()
    {
        SoundPane *pane = shownPane();
        QVERIFY(pane);
        QCOMPARE(entries(pane->soundBox()).first(), QStringLiteral("[Built-in]"));
        QVERIFY(!entries(pane->soundBox()).contains(QStringLiteral("[Custom]")));
        QCOMPARE(pane->soundBox()->currentText(), QStringLiteral("Submarine"));
        QVERIFY(!pane->deleteButton()->isVisible());
        // Selecting the stored sound while the pane is being built must not preview it. The single
        // play counted below then comes from the pick alone.
        QVERIFY(sounds().plays().isEmpty());

        pick(pane->soundBox(), QStringLiteral("Glass"));
        QCOMPARE(stored(QStringLiteral("soundName")).toString(), QStringLiteral("Glass"));
        QCOMPARE(sounds().plays(QStringLiteral("Glass")).size(), 1);
        QCOMPARE(sounds().playing(), QSet<QString> {QStringLiteral("Glass")});
    }

    void importSelectsAndPlaysTheCopy()
    {
        SoundPane *pane = shownPane();
        QVERIFY(pane);
        ConsoleCapture console;
        pane->importSound(fixture());
        const QString copy = soundsDir() + QStringLiteral("/ding.wav");
        QCOMPARE(bytes(copy), bytes(fixture()));
        // The preference holds a prefix and the full file name, while the picker shows the base
        // name: ding.wav is stored as "custom:ding.wav" and listed as "ding".
        QCOMPARE(stored(QStringLiteral("soundName")).toString(), QStringLiteral("custom:ding.wav"));
        QVERIFY(entries(pane->soundBox()).contains(QStringLiteral("[Custom]")));
        QCOMPARE(entries(pane->soundBox()).last(), QStringLiteral("ding"));
        QCOMPARE(pane->soundBox()->currentText(), QStringLiteral("ding"));
        // The change and the import each preview; the second restarts the first.
        QCOMPARE(sounds().playing(), QSet<QString> {QStringLiteral("ding")});
        QVERIFY(console.lines().isEmpty());
        // The button's visibility is polled for, since it may follow the change on a later event
        // pass.
        QTRY_VERIFY(pane->deleteButton()->isVisible());

        // Importing the stored file onto itself keeps its bytes.
        pane->importSound(copy);
        QCOMPARE(bytes(copy), bytes(fixture()));
        // One entry remains, so a repeated import adds no duplicate and no renamed copy.
        QCOMPARE(pane->customSounds(), QStringList {QStringLiteral("ding.wav")});

        // Delete removes it, lists again and plays "Submarine" once.
        sounds().clear();
        pane->deleteButton()->click();
        QVERIFY(!QFile::exists(copy));
        QVERIFY(!entries(pane->soundBox()).contains(QStringLiteral("[Custom]")));
        QCOMPARE(stored(QStringLiteral("soundName")).toString(), QStringLiteral("Submarine"));
        QCOMPARE(sounds().plays(QStringLiteral("Submarine")).size(), 1);
        QCOMPARE(pane->soundBox()->currentText(), QStringLiteral("Submarine"));
        QTRY_VERIFY(!pane->deleteButton()->isVisible());
    }

    void linuxFormatsAreListed()
    {
        QVERIFY(QDir().mkpath(soundsDir()));
        // The source lies outside the sounds folder, so the name can be listed only after a real
        // import.
        const QString source = m_home->root() + QStringLiteral("/chime.ogg");
        // These bytes are no valid stream, so import and listing must work without decoding the
        // file.
        writeFile(source, "OggS not really a stream");
        SoundPane *pane = shownPane();
        QVERIFY(pane);
        pane->importSound(source);
        QCOMPARE(pane->customSounds(), QStringList {QStringLiteral("chime.ogg")});
        QCOMPARE(entries(pane->soundBox()).last(), QStringLiteral("chime"));
        QCOMPARE(pane->soundBox()->currentText(), QStringLiteral("chime"));
    }

    void failedImportLogsAndChangesNothing()
    {
        SoundPane *pane = shownPane();
        QVERIFY(pane);
        // Taken before the import, to show afterwards that the list is the same, headers included.
        const QStringList before = entries(pane->soundBox());
        ConsoleCapture console;
        pane->importSound(m_home->root() + QStringLiteral("/missing.wav"));
        QCOMPARE(console.lines().size(), 1);
        // Just the start of the line is fixed; the reason that follows is left open. The whole
        // line is printed if the check fails.
        QVERIFY2(
            console.lines().first().startsWith(QStringLiteral("Quenrow: failed to import sound: ")),
            qPrintable(console.lines().first()));
        QCOMPARE(preferences().soundName(), QStringLiteral("Submarine"));
        QCOMPARE(entries(pane->soundBox()), before);
        QVERIFY(sounds().plays().isEmpty());
    }

    // Qt Test pairs this with the test by the _data suffix and runs the test once per row, with
    // init() and cleanup() around each run.
    void deleteTouchesOnlyTheSoundsFolder_data()
    {
        QTest::addColumn<QString>("stored");
        // Joined to the sounds folder, "../x" leads to a file beside it, and the empty name in the
        // next row leads to the folder itself.
        QTest::newRow("a path out of the folder") << QStringLiteral("custom:../x");
        QTest::newRow("no file name") << QStringLiteral("custom:");
    }

    void deleteTouchesOnlyTheSoundsFolder()
    {
        // This local hides the stored() helper, so the test reads the name through preferences()
        // instead.
        QFETCH(QString, stored);
        QVERIFY(QDir().mkpath(soundsDir()));
        // With a sounds folder at /a/b this is /a/x, the very file that "custom:../x" would reach.
        const QString beside = QFileInfo(soundsDir()).path() + QStringLiteral("/x");
        writeFile(beside, "keep");
        // A neighbour inside the folder, to show that an empty file name doesn't clear out the
        // folder.
        writeFile(soundsDir() + QStringLiteral("/bell.wav"), "keep");
        preferences().setSoundName(stored);
        SoundPane *pane = shownPane();
        QVERIFY(pane);
        QTRY_VERIFY(pane->deleteButton()->isVisible());
        // No entry matches such a name, yet the button shows, so its visibility can't hang on the
        // picker's selection.
        QCOMPARE(pane->soundBox()->currentIndex(), -1);
        pane->deleteButton()->click();
        QCOMPARE(bytes(beside), QByteArray("keep"));
        QVERIFY(QFileInfo(soundsDir()).isDir());
        QCOMPARE(bytes(soundsDir() + QStringLiteral("/bell.wav")), QByteArray("keep"));
        // Nothing was removed, but the choice still falls back to "Submarine", and that sound is
        // previewed once.
        QCOMPARE(preferences().soundName(), QStringLiteral("Submarine"));
        QCOMPARE(sounds().plays(QStringLiteral("Submarine")).size(), 1);
    }

    void cadencePickersKeepUnlistedValues()
    {
        // 7 seconds isn't among the picker's choices. It's set before the pane is built, so the
        // pane starts out with it.
        preferences().setRepeatIntervalSeconds(7);
        SoundPane *pane = shownPane();
        QVERIFY(pane);
        QCOMPARE(pane->repeatBox()->currentIndex(), -1);
        // Still the six standard choices: no extra entry was made for the 7.
        QCOMPARE(pane->repeatBox()->count(), 6);
        QCOMPARE(pane->stopBox()->currentText(), QStringLiteral("5 minutes"));
        // Lets a deferred refresh run first; showing the page must not write a listed value over
        // the 7.
        QCoreApplication::processEvents();
        QCOMPARE(stored(QStringLiteral("repeatIntervalSeconds")).toLongLong(), qint64(7));

        // "Never" is stored as 0, while the other entry picked below is stored as its number of
        // seconds.
        pick(pane->stopBox(), QStringLiteral("Never"));
        QCOMPARE(stored(QStringLiteral("maxAlertSoundSeconds")).toLongLong(), qint64(0));
        pick(pane->repeatBox(), QStringLiteral("20 seconds"));
        QCOMPARE(stored(QStringLiteral("repeatIntervalSeconds")).toLongLong(), qint64(20));
    }

    void importAsksForOneAudioFile()
    {
        SoundPane *pane = shownPane();
        QVERIFY(pane);
        // Has to return with the dialog still open, since the checks below inspect it; a blocking
        // dialog would hold up the test here.
        pane->chooseSoundToImport();
        QFileDialog *dialog = pane->importDialog();
        QVERIFY(dialog);
        QCOMPARE(dialog->fileMode(), QFileDialog::ExistingFile);
        QCOMPARE(dialog->labelText(QFileDialog::Accept), QStringLiteral("Import"));
        QCOMPARE(dialog->windowModality(), Qt::WindowModal);
        QVERIFY(dialog->nameFilters().first().contains(QStringLiteral("*.wav")));
        dialog->reject();
        QCOMPARE(preferences().soundName(), QStringLiteral("Submarine"));
    }
};

QTEST_MAIN(TestSoundPane)
#include "tst_SoundPane.moc"
